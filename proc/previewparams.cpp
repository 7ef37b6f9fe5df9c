// The preview dialog's parameter block: its byte layout, files and keyed text access.
#include "proc/previewparams.h"

#include <cstring>
#include <type_traits>

#include "core/coreutils.h"
#include "core/sysutils.h"
#include "platform/exceptions.h"
#include "platform/safefile.h"

namespace {

enum TFieldKind : uint8_t { fkInt, fkRGB, fkBool, fkDouble, fkUnused };

struct TField {
    const char* Key;  // nullptr for unused bytes
    int Offset;
    TFieldKind Kind;
    int Size;  // unused runs only
};

// Calls F(field, address of the member) for every field and unused run, in block order.
template <typename P, typename F>
void ForEachField(P& p, F&& f)
{
    f(TField{"CONTRAST_CONTRAST", 0, fkInt, 4}, &p.CONTRAST_CONTRAST);
    f(TField{"CONTRAST_BRIGHTNESS", 4, fkInt, 4}, &p.CONTRAST_BRIGHTNESS);
    f(TField{"HSV_H", 8, fkInt, 4}, &p.HSV_H);
    f(TField{"HSV_S", 12, fkInt, 4}, &p.HSV_S);
    f(TField{"HSV_V", 16, fkInt, 4}, &p.HSV_V);
    f(TField{"HSL_H", 20, fkInt, 4}, &p.HSL_H);
    f(TField{"HSL_S", 24, fkInt, 4}, &p.HSL_S);
    f(TField{"HSL_L", 28, fkInt, 4}, &p.HSL_L);
    f(TField{"RGB_R", 32, fkInt, 4}, &p.RGB_R);
    f(TField{"RGB_G", 36, fkInt, 4}, &p.RGB_G);
    f(TField{"RGB_B", 40, fkInt, 4}, &p.RGB_B);
    // The nine coefficients (44..79) are handled by their own key form.
    f(TField{"USERFILTER_DIVISOR", 80, fkInt, 4}, &p.USERFILTER.Divisor);
    f(TField{"EQUALIZATION_THRESHOLDDOWN", 84, fkRGB, 3}, &p.EQUALIZATION_THRESHOLDDOWN);
    f(TField{"EQUALIZATION_THRESHOLDUP", 87, fkRGB, 3}, &p.EQUALIZATION_THRESHOLDUP);
    f(TField{"EQUALIZATION_EQDOWN", 90, fkRGB, 3}, &p.EQUALIZATION_EQDOWN);
    f(TField{"EQUALIZATION_EQUP", 93, fkRGB, 3}, &p.EQUALIZATION_EQUP);
    f(TField{"BUMPMAP_LEFT", 96, fkInt, 4}, &p.BUMPMAP_LEFT);
    f(TField{"BUMPMAP_TOP", 100, fkInt, 4}, &p.BUMPMAP_TOP);
    f(TField{"BUMPMAP_WIDTH", 104, fkInt, 4}, &p.BUMPMAP_WIDTH);
    f(TField{"BUMPMAP_HEIGHT", 108, fkInt, 4}, &p.BUMPMAP_HEIGHT);
    f(TField{"BUMPMAP_COL", 112, fkRGB, 3}, &p.BUMPMAP_COL);
    f(TField{nullptr, 115, fkUnused, 1}, &p.Unused[0]);
    f(TField{"BUMPMAP_SRC", 116, fkInt, 4}, &p.BUMPMAP_SRC);
    f(TField{"BUMPMAP_AUTO", 120, fkBool, 1}, &p.BUMPMAP_AUTO);
    f(TField{nullptr, 121, fkUnused, 3}, &p.Unused[1]);
    f(TField{"LENS_LEFT", 124, fkInt, 4}, &p.LENS_LEFT);
    f(TField{"LENS_TOP", 128, fkInt, 4}, &p.LENS_TOP);
    f(TField{"LENS_WIDTH", 132, fkInt, 4}, &p.LENS_WIDTH);
    f(TField{"LENS_HEIGHT", 136, fkInt, 4}, &p.LENS_HEIGHT);
    f(TField{"LENS_REF", 140, fkDouble, 8}, &p.LENS_REF);
    f(TField{"LENS_AUTO", 148, fkBool, 1}, &p.LENS_AUTO);
    f(TField{nullptr, 149, fkUnused, 3}, &p.Unused[4]);
    f(TField{"WAVE_AMPLITUDE", 152, fkInt, 4}, &p.WAVE_AMPLITUDE);
    f(TField{"WAVE_WAVELENGTH", 156, fkInt, 4}, &p.WAVE_WAVELENGTH);
    f(TField{"WAVE_PHASE", 160, fkInt, 4}, &p.WAVE_PHASE);
    f(TField{"WAVE_REFLECT", 164, fkBool, 1}, &p.WAVE_REFLECT);
    f(TField{nullptr, 165, fkUnused, 3}, &p.Unused[7]);
    f(TField{"MORPH_FILTER", 168, fkInt, 4}, &p.MORPH_FILTER);
    f(TField{"MORPH_WINSIZE", 172, fkInt, 4}, &p.MORPH_WINSIZE);
    f(TField{nullptr, 176, fkUnused, 4}, &p.Unused[10]);
    f(TField{"ROTATE_ANGLE", 180, fkDouble, 8}, &p.ROTATE_ANGLE);
    f(TField{"GAMMACORRECTION_VALUE", 188, fkDouble, 8}, &p.GAMMACORRECTION_VALUE);
    f(TField{"SHARPEN_SHARPEN", 196, fkInt, 4}, &p.SHARPEN_SHARPEN);
    f(TField{"SHARPEN_SIZE", 200, fkInt, 4}, &p.SHARPEN_SIZE);
    f(TField{"FFT_LEFT", 204, fkInt, 4}, &p.FFT_LEFT);
    f(TField{"FFT_TOP", 208, fkInt, 4}, &p.FFT_TOP);
    f(TField{"FFT_RIGHT", 212, fkInt, 4}, &p.FFT_RIGHT);
    f(TField{"FFT_BOTTOM", 216, fkInt, 4}, &p.FFT_BOTTOM);
    f(TField{"FFT_GRAYSCALE", 220, fkBool, 1}, &p.FFT_GRAYSCALE);
}

constexpr int kxCoefOffset = 44;
constexpr char kxCoefKey[] = "USERFILTER_VALUES";
constexpr size_t kxCoefKeyLen = sizeof kxCoefKey - 1;
const char* const kxInvalidProperty = "INVALID PROPERTY";

void PutLE(uint8_t* p, uint64_t v, int n)
{
    for (int i = 0; i < n; ++i)
        p[i] = static_cast<uint8_t>(v >> (8 * i));
}

uint64_t GetLE(const uint8_t* p, int n)
{
    uint64_t v = 0;
    for (int i = 0; i < n; ++i)
        v |= uint64_t(p[i]) << (8 * i);
    return v;
}

void PutInt(uint8_t* p, int32_t v) { PutLE(p, static_cast<uint32_t>(v), 4); }
int32_t GetInt(const uint8_t* p) { return static_cast<int32_t>(static_cast<uint32_t>(GetLE(p, 4))); }

// Control characters removed, ASCII letters upper-cased (never the locale's rules).
std::string NormalKey(const std::string& Key)
{
    std::string k = Kxcoreutils::KXRemoveCtrlChars(Key);
    for (char& c : k)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return k;
}

// Row and column of a coefficient key; false for any other key.
bool CoefKey(const std::string& k, int& Row, int& Col)
{
    if (k.size() != kxCoefKeyLen + 2 || k.compare(0, kxCoefKeyLen, kxCoefKey) != 0)
        return false;
    const char r = k[kxCoefKeyLen], c = k[kxCoefKeyLen + 1];
    if (r < '0' || r > '2' || c < '0' || c > '2')
        return false;
    Row = r - '0';
    Col = c - '0';
    return true;
}

}  // namespace

TIPDialogParams::TIPDialogParams()
{
    USERFILTER.Values[1][1] = 1;
    EQUALIZATION_THRESHOLDUP = TRGB{255, 255, 255};
    EQUALIZATION_EQUP = TRGB{255, 255, 255};
    BUMPMAP_COL = TRGB{255, 255, 255};
}

void TIPDialogParams::Encode(uint8_t* Block) const
{
    std::memset(Block, 0, kxBlockSize);
    for (int k = 0; k < 9; ++k)
        PutInt(Block + kxCoefOffset + 4 * k, USERFILTER.Values[k / 3][k % 3]);
    ForEachField(*this, [&](const TField& f, const auto* m) {
        uint8_t* p = Block + f.Offset;
        using M = std::remove_cv_t<std::remove_pointer_t<decltype(m)>>;
        if constexpr (std::is_same_v<M, int32_t>)
            PutInt(p, *m);
        else if constexpr (std::is_same_v<M, TRGB>) {
            p[0] = m->b;
            p[1] = m->g;
            p[2] = m->r;
        } else if constexpr (std::is_same_v<M, bool>)
            p[0] = *m ? 1 : 0;
        else if constexpr (std::is_same_v<M, double>) {
            uint64_t bits;
            std::memcpy(&bits, m, 8);
            PutLE(p, bits, 8);
        } else
            std::memcpy(p, m, static_cast<size_t>(f.Size));
    });
}

void TIPDialogParams::Decode(const uint8_t* Block, int Count)
{
    if (Count <= 0)
        return;
    uint8_t b[kxBlockSize];
    Encode(b);
    std::memcpy(b, Block, static_cast<size_t>(Count < kxBlockSize ? Count : kxBlockSize));
    for (int k = 0; k < 9; ++k)
        USERFILTER.Values[k / 3][k % 3] = GetInt(b + kxCoefOffset + 4 * k);
    ForEachField(*this, [&](const TField& f, auto* m) {
        const uint8_t* p = b + f.Offset;
        using M = std::remove_pointer_t<decltype(m)>;
        if constexpr (std::is_same_v<M, int32_t>)
            *m = GetInt(p);
        else if constexpr (std::is_same_v<M, TRGB>) {
            m->b = p[0];
            m->g = p[1];
            m->r = p[2];
        } else if constexpr (std::is_same_v<M, bool>)
            *m = p[0] != 0;
        else if constexpr (std::is_same_v<M, double>) {
            const uint64_t bits = GetLE(p, 8);
            std::memcpy(m, &bits, 8);
        } else
            std::memcpy(m, p, static_cast<size_t>(f.Size));
    });
}

void TIPDialogParams::SaveToStream(TStream* Stream)
{
    uint8_t b[kxBlockSize];
    Encode(b);
    Stream->WriteBuffer(b, kxBlockSize);
}

void TIPDialogParams::LoadFromStream(TStream* Stream)
{
    uint8_t b[kxBlockSize];
    int64_t got = 0;
    // A stream may deliver less per call than asked: read until it ends.
    while (got < kxBlockSize) {
        const int64_t n = Stream->Read(b + got, kxBlockSize - got);
        if (n <= 0)
            break;
        got += n;
    }
    Decode(b, static_cast<int>(got));
}

void TIPDialogParams::SaveToFile(const std::string& FileName)
{
    uint8_t b[kxBlockSize];
    Encode(b);
    TKXSafeFileWriter::WriteFile(FileName, b, kxBlockSize);
}

void TIPDialogParams::LoadFromFile(const std::string& FileName)
{
    TFileStream stream(FileName, fmOpenRead);
    LoadFromStream(&stream);
}

std::string TIPDialogParams::GetProperty(const std::string& Key)
{
    const std::string k = NormalKey(Key);
    int row = 0, col = 0;
    if (CoefKey(k, row, col))
        return std::to_string(USERFILTER.Values[row][col]);
    std::string result = kxInvalidProperty;
    ForEachField(*this, [&](const TField& f, auto* m) {
        if (!f.Key || k != f.Key)
            return;
        using M = std::remove_pointer_t<decltype(m)>;
        if constexpr (std::is_same_v<M, int32_t>)
            result = std::to_string(*m);
        else if constexpr (std::is_same_v<M, TRGB>)
            result = Kxcoreutils::KXrgb2str(*m);
        else if constexpr (std::is_same_v<M, bool>)
            result = Kxcoreutils::KXbool2str(*m);
        else if constexpr (std::is_same_v<M, double>)
            result = Kxcoreutils::KXFloatToStr(*m);
    });
    return result;
}

void TIPDialogParams::SetProperty(const std::string& Key, const std::string& Value)
{
    const std::string k = NormalKey(Key);
    const std::string v = Kxcoreutils::KXRemoveCtrlChars(Value);
    int row = 0, col = 0;
    if (CoefKey(k, row, col)) {
        USERFILTER.Values[row][col] = Kxcoreutils::StrToIntDef(v, 0);
        return;
    }
    ForEachField(*this, [&](const TField& f, auto* m) {
        if (!f.Key || k != f.Key)
            return;
        using M = std::remove_pointer_t<decltype(m)>;
        if constexpr (std::is_same_v<M, int32_t>)
            *m = Kxcoreutils::StrToIntDef(v, 0);
        else if constexpr (std::is_same_v<M, TRGB>)
            *m = Kxcoreutils::KXstr2rgb(v);
        else if constexpr (std::is_same_v<M, bool>)
            *m = Kxcoreutils::KXstr2bool(v);
        else if constexpr (std::is_same_v<M, double>)
            *m = static_cast<double>(Kxcoreutils::KXStrToFloatDef(v, m == &LENS_REF ? 1.7 : 0.0));
    });
}
