// TKXICC over Little CMS 2. Each profile has a context of its own (errors go nowhere),
// so profiles used by different jobs at once share nothing. Samples travel as 16 bits:
// 8-bit ones widened by 257, results narrowed to their high byte.
#include "codecs/icc.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include <lcms2.h>

#include "codecs/convertcolor.h"
#include "core/bitmap.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace {

// Every opened profile gets a number no other opening had, so a cached transform can tell
// whether its destination profile is still the one it was built for.
std::atomic<uint64_t> gOpenings{0};

void Silent(cmsContext, cmsUInt32Number, const char*) {}

// Bytes per pixel each TKXColorSpace code occupies in a row; 0 for codes it does not know.
int PixelBytes(int Format)
{
    switch (Format) {
    case kxcmsRGB:
    case kxcmsBGR:
    case kxcmsCIELab:
    case kxcmsYCBCR: return 3;
    case kxcmsCMYK: return 4;
    case kxcmsCMYK6:
    case kxcmsRGB48:
    case kxcmsRGB48_SE: return 6;
    case kxcmsGray8: return 1;
    default: return 0;
    }
}

// Pixels per call into the engine: the 16-bit work rows stay small.
constexpr int kChunk = 2048;

// Whether a colour-space field read from a profile names one of the engine's spaces; only
// then is it one of the engine's enum values.
bool KnownColorSpace(uint32_t Space)
{
    static constexpr cmsColorSpaceSignature kSpaces[] = {
        cmsSigXYZData,     cmsSigLabData,     cmsSigLuvData,     cmsSigYCbCrData,   cmsSigYxyData,
        cmsSigRgbData,     cmsSigGrayData,    cmsSigHsvData,     cmsSigHlsData,     cmsSigCmykData,
        cmsSigCmyData,     cmsSigMCH1Data,    cmsSigMCH2Data,    cmsSigMCH3Data,    cmsSigMCH4Data,
        cmsSigMCH5Data,    cmsSigMCH6Data,    cmsSigMCH7Data,    cmsSigMCH8Data,    cmsSigMCH9Data,
        cmsSigMCHAData,    cmsSigMCHBData,    cmsSigMCHCData,    cmsSigMCHDData,    cmsSigMCHEData,
        cmsSigMCHFData,    cmsSigNamedData,   cmsSig1colorData,  cmsSig2colorData,  cmsSig3colorData,
        cmsSig4colorData,  cmsSig5colorData,  cmsSig6colorData,  cmsSig7colorData,  cmsSig8colorData,
        cmsSig9colorData,  cmsSig10colorData, cmsSig11colorData, cmsSig12colorData, cmsSig13colorData,
        cmsSig14colorData, cmsSig15colorData, cmsSigLuvKData,
    };
    return std::find(std::begin(kSpaces), std::end(kSpaces), Space) != std::end(kSpaces);
}

}  // namespace

struct TKXICC::TEngine {
    cmsContext Context = nullptr;
    cmsHPROFILE Profile = nullptr;
    cmsHTRANSFORM Xform = nullptr;
    // Key of the cached transform (or of the last attempt, when it could not be made).
    bool Keyed = false;
    int KeySrc = 0, KeyDst = 0, KeyX = 0, KeyY = 0;
    uint64_t KeyDest = 0;
    std::vector<uint16_t> In, Out;
    std::vector<uint8_t> Copy;

    TEngine()
    {
        Context = cmsCreateContext(nullptr, nullptr);
        if (Context)
            cmsSetLogErrorHandlerTHR(Context, Silent);
    }
    ~TEngine()
    {
        FreeTransform();
        CloseProfile();
        if (Context)
            cmsDeleteContext(Context);
    }
    void FreeTransform()
    {
        if (Xform)
            cmsDeleteTransform(Xform);
        Xform = nullptr;
        Keyed = false;
    }
    void CloseProfile()
    {
        if (Profile)
            cmsCloseProfile(Profile);
        Profile = nullptr;
    }
};

TKXICC::TKXICC() = default;

TKXICC::~TKXICC() { Clear(); }

void TKXICC::Clear()
{
    CloseProfileFromRaw();
    FRaw.clear();
    FBuiltInSRGB = false;
    FHasConverted = false;
}

bool TKXICC::IsValid() const { return FEngine && FEngine->Profile; }

uint32_t TKXICC::ColorSpaceField() const
{
    // Read from the bytes themselves, as a plain number: the engine would hand back any
    // value a file holds as its enum.
    if (FBuiltInSRGB)
        return cmsSigRgbData;
    if (FRaw.size() < 20)
        return 0;
    return uint32_t(FRaw[16]) << 24 | uint32_t(FRaw[17]) << 16 | uint32_t(FRaw[18]) << 8 | FRaw[19];
}

void TKXICC::FreeTransform()
{
    if (FEngine)
        FEngine->FreeTransform();
}

void TKXICC::CloseProfileFromRaw()
{
    if (FEngine) {
        FEngine->FreeTransform();
        FEngine->CloseProfile();
    }
    FGeneration = ++gOpenings;
}

bool TKXICC::OpenProfileFromRaw()
{
    CloseProfileFromRaw();
    FBuiltInSRGB = false;
    if (FRaw.empty())
        return false;
    if (!FEngine)
        FEngine = std::make_unique<TEngine>();
    if (!FEngine->Context)
        return false;
    FEngine->Profile =
        cmsOpenProfileFromMemTHR(FEngine->Context, FRaw.data(), static_cast<cmsUInt32Number>(FRaw.size()));
    return FEngine->Profile != nullptr;
}

bool TKXICC::LoadFromBuffer(const void* Buffer, int64_t Length)
{
    Clear();
    // The stream form keeps the length in 32 bits.
    if (Buffer && Length > 0 && Length <= INT32_MAX)
        FRaw.assign(static_cast<const uint8_t*>(Buffer), static_cast<const uint8_t*>(Buffer) + Length);
    return OpenProfileFromRaw();
}

bool TKXICC::LoadFromStream(TStream* Stream, bool Raw)
{
    Clear();
    // Bytes left, or -1 when the stream cannot tell (then the bytes are taken as they
    // arrive, so a hostile length allocates nothing up front).
    const int64_t size = Stream->GetSize();
    const int64_t pos = Stream->GetPosition();
    const int64_t left = size < 0 || pos < 0 ? -1 : pos >= size ? 0 : size - pos;
    int64_t len = left;
    if (!Raw) {
        uint8_t b[4] = {};
        Stream->ReadBuffer(b, 4);
        len = static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                                   uint32_t(b[3]) << 24);
        if (len < 0 || (left >= 0 && len > left - 4))
            throw EReadError("Bad profile length in stream");
    }
    if (len > INT32_MAX)
        throw EReadError("Bad profile length in stream");
    std::vector<uint8_t> raw;
    if (left >= 0) {
        raw.resize(static_cast<size_t>(len));
        Stream->ReadBuffer(raw.data(), len);
    } else {
        // Unknown size: the bytes as they arrive (all of them for a raw profile).
        std::vector<uint8_t> chunk(65536);
        while (len < 0 || static_cast<int64_t>(raw.size()) < len) {
            const int64_t want = len < 0 ? int64_t(chunk.size())
                                         : std::min<int64_t>(chunk.size(), len - static_cast<int64_t>(raw.size()));
            const int64_t n = Stream->Read(chunk.data(), want);
            if (n <= 0)
                break;
            if (static_cast<int64_t>(raw.size()) + n > INT32_MAX)
                throw EReadError("Bad profile length in stream");
            raw.insert(raw.end(), chunk.begin(), chunk.begin() + n);
        }
        if (len >= 0 && static_cast<int64_t>(raw.size()) != len)
            throw EReadError("Bad profile length in stream");
    }
    FRaw = std::move(raw);
    return OpenProfileFromRaw();
}

void TKXICC::SaveToStream(TStream* Stream, bool Raw) const
{
    if (!Raw) {
        const auto u = static_cast<uint32_t>(FRaw.size());
        const uint8_t b[4] = {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
        Stream->WriteBuffer(b, 4);
    }
    Stream->WriteBuffer(FRaw.data(), static_cast<int64_t>(FRaw.size()));
}

bool TKXICC::Assign(const TKXICC* Source)
{
    if (Source == this)
        return FBuiltInSRGB ? Assign_sRGBProfile() : OpenProfileFromRaw();
    if (!Source) {
        Clear();
        return false;
    }
    if (Source->FBuiltInSRGB)
        return Assign_sRGBProfile();
    Clear();
    FRaw = Source->FRaw;
    return OpenProfileFromRaw();
}

bool TKXICC::Assign_sRGBProfile()
{
    Clear();
    if (!FEngine)
        FEngine = std::make_unique<TEngine>();
    if (FEngine->Context)
        FEngine->Profile = cmsCreate_sRGBProfileTHR(FEngine->Context);
    FBuiltInSRGB = FEngine->Profile != nullptr;
    return FBuiltInSRGB;
}

bool TKXICC::Assign_LabProfile(double, double, double)
{
    Clear();
    return false;
}

bool TKXICC::Assign_LabProfileFromTemp(int)
{
    Clear();
    return false;
}

bool TKXICC::Assign_LabProfileD50()
{
    Clear();
    return false;
}

bool TKXICC::Assign_XYZProfile()
{
    Clear();
    return false;
}

bool TKXICC::Transform(TKXICC* Dest, int SrcFormat, int DstFormat, int X, int Y, void* Source, void* Destination,
                       int Count)
{
    if (Count < 1 || !Source || !Destination || !Dest || !IsValid() || !Dest->IsValid())
        return false;
    const int inBytes = PixelBytes(SrcFormat);
    if (inBytes == 0)
        return false;
    TEngine& e = *FEngine;
    const bool same = e.Keyed && e.KeySrc == SrcFormat && e.KeyDst == DstFormat && e.KeyX == X && e.KeyY == Y &&
                      e.KeyDest == Dest->FGeneration;
    if (!same) {
        e.FreeTransform();
        e.Keyed = true;  // a failed attempt is not repeated for every row
        e.KeySrc = SrcFormat;
        e.KeyDst = DstFormat;
        e.KeyX = X;
        e.KeyY = Y;
        e.KeyDest = Dest->FGeneration;
        // The layout must be the profile's colour space: no transform reads YCbCr through an
        // RGB profile.
        const uint32_t space = ColorSpaceField();
        cmsUInt32Number inFormat = 0;
        switch (SrcFormat) {
        case kxcmsBGR:
            if (space == cmsSigRgbData)
                inFormat = TYPE_BGR_16;
            break;
        case kxcmsRGB:
        case kxcmsRGB48:
        case kxcmsRGB48_SE:
            if (space == cmsSigRgbData)
                inFormat = TYPE_RGB_16;
            break;
        case kxcmsCMYK:
        case kxcmsCMYK6:
            if (space == cmsSigCmykData)
                inFormat = TYPE_CMYK_16;
            break;
        case kxcmsCIELab:
            if (space == cmsSigLabData)
                inFormat = TYPE_Lab_16;
            break;
        case kxcmsGray8:
            if (space == cmsSigGrayData)
                inFormat = TYPE_GRAY_16;
            break;
        case kxcmsYCBCR:
            // Any three-channel space but the ones named above.
            if (KnownColorSpace(space) && space != cmsSigRgbData && space != cmsSigLabData &&
                cmsChannelsOfColorSpace(static_cast<cmsColorSpaceSignature>(space)) == 3)
                inFormat = cmsFormatterForColorspaceOfProfile(e.Profile, 2, FALSE);
            break;
        default: break;
        }
        // Only blue-green-red output is written: for any other the caller's fixed
        // conversion runs.
        // Between two matrix-shaper profiles the engine would resample the pipeline into a
        // grid for 16-bit samples, which misses the clipping at the gamut's edge by up to 19
        // levels; such a pipeline is evaluated whole. Table-based profiles are grids anyway.
        cmsHPROFILE out = Dest->FEngine->Profile;
        const cmsUInt32Number flags = cmsIsMatrixShaper(e.Profile) && cmsIsMatrixShaper(out) ? cmsFLAGS_NOOPTIMIZE : 0;
        if (inFormat != 0 && DstFormat == kxcmsBGR && Dest->ColorSpaceField() == cmsSigRgbData)
            e.Xform = cmsCreateTransformTHR(e.Context, e.Profile, inFormat, out, TYPE_BGR_16, INTENT_PERCEPTUAL, flags);
        // The engine writes what its formats say: 16-bit samples, as many as the work rows
        // hold for each pixel.
        if (e.Xform) {
            ++FTransformBuilds;
            const cmsUInt32Number fi = cmsGetTransformInputFormat(e.Xform), fo = cmsGetTransformOutputFormat(e.Xform);
            const int inChannels = SrcFormat == kxcmsCMYK || SrcFormat == kxcmsCMYK6 ? 4
                                   : SrcFormat == kxcmsGray8                       ? 1
                                                                                   : 3;
            if (T_BYTES(fi) != 2 || T_CHANNELS(fi) + T_EXTRA(fi) != static_cast<cmsUInt32Number>(inChannels) ||
                T_PLANAR(fi) || fo != TYPE_BGR_16)
                e.FreeTransform();
            e.Keyed = true;  // FreeTransform forgot the key
        }
    }
    if (!e.Xform)
        return false;

    const auto* src = static_cast<const uint8_t*>(Source);
    auto* dst = static_cast<uint8_t*>(Destination);
    // Work in chunks; a later chunk's source is never overwritten by an earlier chunk's
    // output unless the output is wider than the input, and then the source is copied first.
    const int64_t n = Count;
    if (inBytes < 3) {
        const auto s0 = reinterpret_cast<uintptr_t>(src), d0 = reinterpret_cast<uintptr_t>(dst);
        if (d0 < s0 + uintptr_t(n * inBytes) && s0 < d0 + uintptr_t(n * 3)) {
            e.Copy.assign(src, src + n * inBytes);
            src = e.Copy.data();
        }
    }
    e.In.resize(static_cast<size_t>(kChunk) * 4);
    e.Out.resize(static_cast<size_t>(kChunk) * 3);
    uint16_t* in = e.In.data();
    uint16_t* out = e.Out.data();
    for (int64_t i0 = 0; i0 < n; i0 += kChunk) {
        const int k = static_cast<int>(std::min<int64_t>(kChunk, n - i0));
        const uint8_t* s = src + i0 * inBytes;
        switch (SrcFormat) {
        case kxcmsRGB:
        case kxcmsBGR:
        case kxcmsYCBCR:
            for (int j = 0; j < k * 3; ++j)
                in[j] = static_cast<uint16_t>(s[j] * 257);
            break;
        case kxcmsCMYK:
            // Stored inverted: 255 is no ink.
            for (int j = 0; j < k * 4; ++j)
                in[j] = static_cast<uint16_t>(65535 - s[j] * 257);
            break;
        case kxcmsCMYK6:
            for (int j = 0; j < k; ++j)
                for (int c = 0; c < 4; ++c)
                    in[j * 4 + c] = static_cast<uint16_t>(s[j * 6 + c] * 257);
            break;
        case kxcmsCIELab:
            // L as 0..255 for 0..100, a and b as signed bytes: the engine's 16-bit Lab has
            // 0x8080 for a zero a or b.
            for (int j = 0; j < k; ++j) {
                in[j * 3] = static_cast<uint16_t>(s[j * 3] * 257);
                in[j * 3 + 1] = static_cast<uint16_t>((s[j * 3 + 1] ^ 0x80) * 257);
                in[j * 3 + 2] = static_cast<uint16_t>((s[j * 3 + 2] ^ 0x80) * 257);
            }
            break;
        case kxcmsGray8:
            for (int j = 0; j < k; ++j)
                in[j] = static_cast<uint16_t>(s[j] * 257);
            break;
        case kxcmsRGB48:
            for (int j = 0; j < k * 3; ++j)
                in[j] = static_cast<uint16_t>(s[j * 2] | s[j * 2 + 1] << 8);
            break;
        case kxcmsRGB48_SE:
            for (int j = 0; j < k * 3; ++j)
                in[j] = static_cast<uint16_t>(s[j * 2] << 8 | s[j * 2 + 1]);
            break;
        default: return false;
        }
        cmsDoTransform(e.Xform, in, out, static_cast<cmsUInt32Number>(k));
        uint8_t* d = dst + i0 * 3;
        for (int j = 0; j < k * 3; ++j)
            d[j] = static_cast<uint8_t>(out[j] >> 8);
    }
    FHasConverted = true;
    return true;
}

namespace {

// Whether Width pixels of Bytes each fit a row of B.
bool RowHolds(TKXBitmap* B, int Bytes, int Width)
{
    return Bytes > 0 && int64_t(Bytes) * Width <= B->GetRowLen();
}

}  // namespace

bool TKXICC::Apply(TKXBitmap* Bitmap, int SrcFormat, TKXBitmap* DestBitmap, int DstFormat, TKXICC* Dest, int X,
                   int Y)
{
    if (!Bitmap || !DestBitmap || Bitmap == DestBitmap || DstFormat != kxcmsBGR)
        return false;
    const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
    if (w <= 0 || h <= 0 || !RowHolds(Bitmap, PixelBytes(SrcFormat), w))
        return false;
    DestBitmap->Allocate(w, h, kx24RGB);
    bool ok = false;
    for (int y = 0; y < h; ++y) {
        ok = Transform(Dest, SrcFormat, DstFormat, X, Y, Bitmap->GetScanLine(y), DestBitmap->GetScanLine(y), w);
        if (!ok)
            break;
    }
    return ok;
}

bool TKXICC::Apply2(TKXBitmap* Bitmap, int SrcFormat, int DstFormat, TKXICC* Dest, int X, int Y)
{
    if (!Bitmap || DstFormat != kxcmsBGR)
        return false;
    const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
    if (w <= 0 || h <= 0 || !RowHolds(Bitmap, std::max(PixelBytes(SrcFormat), 3), w))
        return false;
    bool ok = false;
    for (int y = 0; y < h; ++y) {
        uint8_t* row = Bitmap->GetScanLine(y);
        ok = Transform(Dest, SrcFormat, DstFormat, X, Y, row, row, w);
        if (!ok)
            break;
    }
    return ok;
}
