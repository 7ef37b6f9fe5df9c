// Image transfer: the image described (ImageInfo), then filled from a native bitmap
// handle, from buffered memory strips or from a file, for one image or for every pending
// one. Everything the source reports is checked before it is used.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include <QtGlobal>

#include "acquire/imscan.h"
#include "codecs/formats.h"
#include "codecs/ioparams.h"
#include "core/bitmap.h"
#include "core/filebuffer.h"
#include "io/kestrixio.h"
#include "proc/clipboard.h"
#include "proc/dibimport.h"
#include "proc/reduce.h"

namespace Imscan {

namespace {

struct TInfo {
    TW_IMAGEINFO Info{};
    bool Undefined = false;
};

// The pixel format an image of BitsPerPixel gets.
TKXPixelFormat FormatFor(const TKXTWainSession& S, const TW_IMAGEINFO& I, bool Multi)
{
    if (S.NativePixelFormat)
        switch (I.BitsPerPixel) {
        case 1: return kx1g;
        case 8: return kx8g;
        case 16: return kx16g;
        case 24: return kx24RGB;
        case 48: return kx48RGB;
        default: break;
        }
    if (Multi)
        return I.BitsPerPixel == 1 ? kx1g : kx24RGB;
    return I.BitsPerSample[0] == 1 && I.SamplesPerPixel == 1 ? kx1g : kx24RGB;
}

// What the delivered image holds: samples and their size.
void SampleLayout(const TKXTWainSession& S, int Bpp, int& Bits, int& Samples)
{
    if (Bpp >= 1 && Bpp <= 8) {
        Bits = Bpp;
        Samples = 1;
    } else if (Bpp == 16) {
        Bits = S.NativePixelFormat ? 16 : 8;
        Samples = 1;
    } else if (Bpp == 48) {
        Bits = S.NativePixelFormat ? 16 : 8;
        Samples = 3;
    } else {
        Bits = 8;
        Samples = 3;
    }
}

void FillParams(const TKXTWainSession& S, const TW_IMAGEINFO& I, TIOParamsVals* P)
{
    if (!P)
        return;
    SampleLayout(S, I.BitsPerPixel, P->BITSPERSAMPLE, P->SAMPLESPERPIXEL);
    const double dx = std::nearbyint(FIX32ToDouble(I.XResolution)), dy = std::nearbyint(FIX32ToDouble(I.YResolution));
    P->SetDpiX(static_cast<int32_t>(std::fmin(std::fmax(dx, 0.0), 65535.0)));
    P->SetDpiY(static_cast<int32_t>(std::fmin(std::fmax(dy, 0.0), 65535.0)));
    P->WIDTH = I.ImageWidth;
    P->HEIGHT = I.ImageLength;
    P->FreeColorMap();
}

bool Buffered(const TKXTWainSession& S, int Bpp)
{
    (void)S;
    return Bpp == 1 || Bpp == 8 || Bpp == 16 || Bpp == 24 || Bpp == 48;
}

// Describes the pending image and prepares Bitmap (single) or a new one (multi). False
// when the source gave no usable description: pending transfers are then ended.
bool ImageInfo(TKXTWainSession& S, TInfo& R, TKXBitmap* Bitmap, bool Multi)
{
    const std::string name = Multi ? "KXTW_XferReadyMulti.ImageInfo" : "KXTW_XferReady.ImageInfo";
    R = TInfo{};
    if (!CallSource(S, DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &R.Info)) {
        KXTW_AbortAllPendingXfers(S);
        Log(name + " : not available!");
        return false;
    }
    try {
        TW_IMAGEINFO& i = R.Info;
        if (S.Mode != 2 && (i.PixelType > TWPT_RGB || i.PixelType < 0 || i.Planar != 0 || i.Compression != 0 ||
                            (S.Mode == 1 && !Buffered(S, i.BitsPerPixel))))
            S.Mode = 0;
        if (!Multi)
            FillParams(S, i, S.IOParams);
        if (i.ImageWidth < 0 || i.ImageLength < 0) {
            R.Undefined = true;
            Log("  " + name + " : end");
            return true;
        }
        const int64_t pixels = int64_t(i.ImageWidth) * i.ImageLength;
        const TKXPixelFormat pf = FormatFor(S, i, Multi);
        const int64_t bytes = (int64_t(i.ImageWidth) * KXPixelFormatBitCount[pf] + 7) / 8 * i.ImageLength;
        if (i.ImageWidth == 0 || i.ImageLength == 0 || pixels > kxgMaxImagePixels || bytes > kxgMaxImageBytes) {
            KXTW_AbortAllPendingXfers(S);
            Log(name + " : not available!");
            return false;
        }
        if (Bitmap) {
            if (Bitmap->GetWidth() != i.ImageWidth || Bitmap->GetHeight() != i.ImageLength ||
                Bitmap->GetPixelFormat() != pf)
                Bitmap->Allocate(i.ImageWidth, i.ImageLength, pf);
            if (Bitmap->GetWidth() != i.ImageWidth || Bitmap->GetHeight() != i.ImageLength)
                throw EOutOfMemory();
            // A reused image shows nothing of its old content; buffered transfers clear
            // only the rows no strip covered, when they end.
            if (S.Mode != 1)
                Bitmap->Fill(0);
        }
    } catch (...) {
        Log("  " + name + " : exception!");
        KXTW_AbortAllPendingXfers(S);
        Log("  " + name + " : end");
        return false;
    }
    Log("  " + name + " : end");
    return true;
}

// One strip into the image rows YOffset - YBase onward; false when the strip does not
// hold what it claims.
bool CopyBuffer(TKXTWainSession& S, TKXBitmap* B, int Bpp, const TW_IMAGEMEMXFER& X, const uint8_t* Data,
                uint64_t DataSize, uint32_t YBase, std::vector<uint8_t>& Covered)
{
    (void)S;
    Log("CopyBuffer compression=" + std::to_string(X.Compression) + " BytesPerRow=" + std::to_string(X.BytesPerRow) +
        " Columns=" + std::to_string(X.Columns) + " Rows=" + std::to_string(X.Rows) + " XOffset=" +
        std::to_string(X.XOffset) + " YOffset=" + std::to_string(X.YOffset) + " BytesWritten=" +
        std::to_string(X.BytesWritten));
    if (X.Compression != TWCP_NONE || X.BytesWritten > DataSize || X.YOffset < YBase)
        return false;
    if (X.Rows == 0)
        return true;
    const uint64_t rowBytes = (uint64_t(X.Columns) * static_cast<uint64_t>(Bpp) + 7) / 8;
    if (X.BytesPerRow < rowBytes || uint64_t(X.Rows - 1) * X.BytesPerRow + rowBytes > X.BytesWritten)
        return false;
    const int w = B->GetWidth(), h = B->GetHeight();
    const TKXPixelFormat pf = B->GetPixelFormat();
    const uint64_t y0 = uint64_t(X.YOffset) - YBase;
    if (X.XOffset >= static_cast<uint32_t>(w))
        return true;
    const int cols = static_cast<int>(std::min<uint64_t>(X.Columns, uint64_t(w) - X.XOffset));
    const int x0 = static_cast<int>(X.XOffset);
    for (uint32_t r = 0; r < X.Rows; ++r) {
        if (y0 + r >= static_cast<uint64_t>(h))
            break;
        const uint8_t* src = Data + uint64_t(r) * X.BytesPerRow;
        uint8_t* dst = B->GetScanLine(static_cast<int>(y0 + r));
        if (x0 == 0 && cols == w && y0 + r < Covered.size())
            Covered[y0 + r] = 1;
        switch (Bpp) {
        case 1:
            if (pf == kx1g)
                Kestrixproc::_CopyBits(dst, src, x0, 0, cols, static_cast<int>(rowBytes));
            break;
        case 8:
            if (pf == kx8g)
                std::memcpy(dst + x0, src, cols);
            else if (pf == kx24RGB)
                for (int x = 0; x < cols; ++x)
                    std::memset(dst + 3 * (x0 + x), src[x], 3);
            break;
        case 16:
            for (int x = 0; x < cols; ++x) {
                uint16_t v;
                std::memcpy(&v, src + 2 * x, 2);
                if (pf == kx16g)
                    std::memcpy(dst + 2 * (x0 + x), &v, 2);
                else if (pf == kx8g)
                    dst[x0 + x] = static_cast<uint8_t>(v >> 8);
                else if (pf == kx24RGB)
                    std::memset(dst + 3 * (x0 + x), v >> 8, 3);
            }
            break;
        case 24:
            if (pf == kx24RGB)
                for (int x = 0; x < cols; ++x) {
                    uint8_t* d = dst + 3 * (x0 + x);
                    d[0] = src[3 * x + 2];
                    d[1] = src[3 * x + 1];
                    d[2] = src[3 * x];
                }
            break;
        case 48:
            if (pf == kx48RGB) {
                std::memcpy(dst + 6 * size_t(x0), src, 6 * size_t(cols));
            } else if (pf == kx24RGB) {
                for (int x = 0; x < cols; ++x) {
                    uint16_t v[3];
                    std::memcpy(v, src + 6 * x, 6);
                    uint8_t* d = dst + 3 * (x0 + x);
                    d[0] = static_cast<uint8_t>(v[2] >> 8);
                    d[1] = static_cast<uint8_t>(v[1] >> 8);
                    d[2] = static_cast<uint8_t>(v[0] >> 8);
                }
            }
            break;
        default:
            break;
        }
    }
    Log("CopyBuffer : Ok");
    return true;
}

// The text of a string one value, within its field and its block.
std::string GetStringCapability(TKXTWainSession& S, TW_UINT16 Cap, bool& Ok)
{
    Ok = false;
    TW_CAPABILITY c{Cap, TWON_DONTCARE16, nullptr};
    if (!CallSource(S, DG_CONTROL, DAT_CAPABILITY, MSG_GET, &c))
        return "";
    std::string text;
    const auto* p = static_cast<const uint8_t*>(c.hContainer && S.MemLock ? S.MemLock(c.hContainer) : nullptr);
    const uint32_t size = p ? S.MemSize(c.hContainer) : 0;
    if (p && c.ConType == TWON_ONEVALUE && size > 2) {
        TW_UINT16 type;
        std::memcpy(&type, p, 2);
        const size_t field = type == TWTY_STR32 ? 34 : type == TWTY_STR64 ? 66 : type == TWTY_STR128 ? 130
                           : type == TWTY_STR255 ? 256 : 0;
        const size_t room = std::min<size_t>(field, size - 2);
        if (field) {
            const void* end = std::memchr(p + 2, 0, room);
            text.assign(reinterpret_cast<const char*>(p + 2), end ? static_cast<const uint8_t*>(end) - (p + 2) : room);
            Ok = true;
        }
    }
    if (c.hContainer && S.MemFree) {
        S.MemUnlock(c.hContainer);
        S.MemFree(c.hContainer);
    }
    return text;
}

struct TStrip {
    TW_IMAGEMEMXFER X;
    std::vector<uint8_t> Data;
};

enum class TOutcome { Done, Failed, Cancelled, Bad, Aborted };

const char* Step(bool Multi) { return Multi ? "  KXTW_XferReadyMulti : " : "  KXTW_XferReady : "; }

// The buffered transfer of the pending image into Bitmap (or into the image made once an
// undefined size is known).
TOutcome MemoryTransfer(TKXTWainSession& S, TInfo& I, TKXBitmap* Bitmap, bool Multi)
{
    const std::string step = Step(Multi);
    TW_SETUPMEMXFER setup{};
    Log(step + (CallSource(S, DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup) ? "DAT_SETUPMEMXFER Ok"
                                                                            : "DAT_SETUPMEMXFER FAILED!"));
    // A block of the preferred size, within reason.
    uint32_t size = setup.Preferred;
    if (size == 0)
        size = 64 * 1024;
    size = std::min<uint32_t>(size, 256u << 20);
    TW_HANDLE block = S.MemAllocate ? S.MemAllocate(size) : nullptr;
    uint8_t* mem = block ? static_cast<uint8_t*>(S.MemLock(block)) : nullptr;
    if (!mem || S.MemSize(block) < size) {
        if (block)
            S.MemFree(block);
        return TOutcome::Bad;
    }
    std::memset(mem, 0, size);
    const bool handle = !S.Params || S.Params->GetUseMemoryHandle();
    const int bpp = I.Info.BitsPerPixel;
    const int64_t height = I.Info.ImageLength;
    double factor = 0;
    if (S.Progress && !I.Undefined && height > 0)
        S.Progress->Per = factor = 100.0 / static_cast<double>(height);
    std::vector<TStrip> kept;
    std::vector<uint8_t> covered(I.Undefined || !Bitmap ? 0 : static_cast<size_t>(Bitmap->GetHeight()), 0);
    uint64_t keptBytes = 0, rows = 0;
    bool haveBase = false;
    uint32_t base = 0;
    int strange = 0;
    TOutcome out = TOutcome::Failed;
    for (;;) {
        TW_IMAGEMEMXFER x;
        x.Compression = TWON_DONTCARE16;
        x.BytesPerRow = x.Columns = x.Rows = x.XOffset = x.YOffset = x.BytesWritten = TWON_DONTCARE32;
        x.Memory.Flags = TWMF_APPOWNS | (handle ? TWMF_HANDLE : TWMF_POINTER);
        x.Memory.Length = size;
        x.Memory.TheMem = handle ? block : static_cast<TW_MEMREF>(mem);
        const bool ok = CallSource(S, DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &x);
        Log(step + (ok ? "DAT_IMAGEMEMXFER Ok" : "DAT_IMAGEMEMXFER FAILED! (image terminated?)"));
        const uint16_t rc = S.ReturnCode;
        if (rc == TWRC_SUCCESS || rc == TWRC_XFERDONE) {
            Log(step + (rc == TWRC_SUCCESS ? "TWRC_SUCCESS begin" : "TWRC_XFERDONE begin"));
            // Data has come: the source is transferring.
            S.State = 7;
            if (Multi && !haveBase) {
                base = x.YOffset;
                haveBase = true;
            }
            if (x.BytesWritten > size || x.Rows > size) {
                out = TOutcome::Bad;
                break;
            }
            rows += x.Rows;
            if (I.Undefined) {
                keptBytes += x.BytesWritten;
                if (keptBytes > static_cast<uint64_t>(kxgMaxImageBytes)) {
                    out = TOutcome::Bad;
                    break;
                }
                kept.push_back({x, std::vector<uint8_t>(mem, mem + x.BytesWritten)});
            } else if (rows > 4 * static_cast<uint64_t>(height) ||
                       !CopyBuffer(S, Bitmap, bpp, x, mem, size, Multi ? base : 0, covered)) {
                out = TOutcome::Bad;
                break;
            }
            if (rc == TWRC_XFERDONE) {
                bool captioned = false;
                const std::string caption = GetStringCapability(S, CAP_CAPTION, captioned);
                if (Multi)
                    S.Caption = caption;
                else if (S.IOParams)
                    S.IOParams->FILENAME = caption;
                S.State = 7;
                if (I.Undefined) {
                    // The size is known now; asked before the transfer is ended, while the
                    // source still describes this image.
                    const uint64_t keptRows = rows;
                    if (!ImageInfo(S, I, Bitmap, Multi) || I.Undefined ||
                        keptRows > 4 * static_cast<uint64_t>(I.Info.ImageLength)) {
                        out = TOutcome::Bad;
                        break;
                    }
                    covered.assign(static_cast<size_t>(Bitmap->GetHeight()), 0);
                    bool good = true;
                    for (const TStrip& k : kept)
                        good = good && CopyBuffer(S, Bitmap, bpp, k.X, k.Data.data(), k.Data.size(), Multi ? base : 0,
                                                  covered);
                    if (!good) {
                        out = TOutcome::Bad;
                        break;
                    }
                }
                out = TOutcome::Done;
                break;
            }
            Log(step + "TWRC_SUCCESS or TWRC_XFERDONE end");
        } else if (rc == TWRC_FAILURE) {
            S.State = 6;
            out = TOutcome::Failed;
            break;
        } else if (rc == TWRC_CANCEL) {
            S.Stop = true;
            S.State = 7;
            out = TOutcome::Cancelled;
            break;
        } else if (++strange > 1000) {
            // A source that answers neither data nor an end is given up on.
            out = TOutcome::Bad;
            break;
        }
        if (S.Progress) {
            if (factor > 0 && S.Progress->OnProgress && rc == TWRC_SUCCESS)
                S.Progress->OnProgress(S.Progress->Sender, static_cast<int>((double(x.YOffset) + x.Rows) * factor));
            if (!Multi && S.Progress->Aborted()) {
                S.State = 7;
                out = TOutcome::Aborted;
                break;
            }
        }
    }
    if (!handle)
        S.MemUnlock(block);
    S.MemFree(block);
    // What no strip wrote shows nothing of the image's earlier content.
    if (Bitmap && covered.size() == static_cast<size_t>(Bitmap->GetHeight()))
        for (size_t y = 0; y < covered.size(); ++y)
            if (!covered[y])
                std::memset(Bitmap->GetScanLine(static_cast<int>(y)), 0, static_cast<size_t>(Bitmap->GetRowLen()));
    return out;
}

// A native or file transfer that brought no image: cancelled (the loop ends) or failed.
TOutcome NotTransferred(TKXTWainSession& S, uint16_t Rc, const std::string& Step)
{
    if (Rc == TWRC_CANCEL) {
        Log(Step + "TWRC_CANCEL");
        S.Stop = true;
        S.State = 7;
        return TOutcome::Cancelled;
    }
    if (Rc == TWRC_FAILURE)
        Log(Step + "TWRC_FAILURE");
    S.State = 6;
    return TOutcome::Failed;
}

TOutcome NativeTransfer(TKXTWainSession& S, TKXBitmap* Bitmap, bool Multi)
{
    const std::string step = Step(Multi);
    TW_HANDLE dib = nullptr;
    CallSource(S, DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &dib);
    const uint16_t rc = S.ReturnCode;
    if (rc == TWRC_XFERDONE) {
        Log(step + "TWRC_XFERDONE");
        S.State = 7;
        const void* p = dib && S.MemLock ? S.MemLock(dib) : nullptr;
        const uint32_t size = p ? S.MemSize(dib) : 0;
        // The copier checks header, palette and rows against the block.
        const bool ok = p && Kestrixproc::_CopyDIB2BitmapEx(p, size, Bitmap) != 0;
        if (dib && S.MemFree) {
            S.MemUnlock(dib);
            S.MemFree(dib);
        }
        return ok ? TOutcome::Done : TOutcome::Bad;
    }
    return NotTransferred(S, rc, step);
}

// A private folder and an exclusively created file in it, for the source to write.
struct TTransferFile {
    std::string Dir, Name;
    ~TTransferFile()
    {
        if (!Name.empty())
            ::unlink(Name.c_str());
        if (!Dir.empty())
            ::rmdir(Dir.c_str());
    }
    bool Make()
    {
        std::string tmpl = Kxcoreutils::KXTempDir() + "kxtwain-XXXXXX";
        if (!::mkdtemp(tmpl.data()))
            return false;
        Dir = tmpl;
        const std::string name = Dir + "/scan.bmp";
        if (name.size() > 254)
            return false;
        const int fd = ::open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        ::close(fd);
        Name = name;
        return true;
    }
};

TOutcome FileTransfer(TKXTWainSession& S, TKXBitmap* Bitmap, bool Multi)
{
    const std::string step = Step(Multi);
    TW_SETUPFILEXFER f{};
    CallSource(S, DG_CONTROL, DAT_SETUPFILEXFER, MSG_GET, &f);
    TTransferFile file;
    if (!file.Make())
        return TOutcome::Bad;
    std::memset(f.FileName, 0, sizeof f.FileName);
    std::memcpy(f.FileName, file.Name.data(), file.Name.size());
    if (f.Format != TWFF_TIFF && f.Format != TWFF_BMP && f.Format != TWFF_JFIF && f.Format != TWFF_PNG)
        f.Format = TWFF_BMP;
    f.VRefNum = 0;
    CallSource(S, DG_CONTROL, DAT_SETUPFILEXFER, MSG_SET, &f);
    CallSource(S, DG_IMAGE, DAT_IMAGEFILEXFER, MSG_GET, nullptr);
    const uint16_t rc = S.ReturnCode;
    if (rc == TWRC_XFERDONE) {
        Log(step + "TWRC_XFERDONE");
        S.State = 7;
        bool loaded = false;
        try {
            TKestrixIO io;
            io.SetKXBitmap(Bitmap);
            const int format = Kestrixio::FindFileFormat(file.Name, false);
            if (format > 0) {
                io.LoadFromFileFormat(file.Name, format);
                loaded = !io.Aborting.load() && Bitmap->GetWidth() > 0;
            }
        } catch (...) {
            loaded = false;
        }
        return loaded ? TOutcome::Done : TOutcome::Bad;
    }
    return NotTransferred(S, rc, step);
}

}  // namespace

void KXTW_XferReady(TKXTWainSession& S)
{
    Log("KXTW_XferReady");
    TInfo info;
    if (!ImageInfo(S, info, S.Bitmap, false)) {
        S.CloseAfterTransfer = true;
        Log("KXTW_XferReady : ABORTED, image info not available!");
    } else {
        TOutcome out = TOutcome::Failed;
        if (S.Mode == 1) {
            Log("  KXTW_XferReady : buffered transfer mode");
            out = MemoryTransfer(S, info, S.Bitmap, false);
        } else if (S.Mode == 2) {
            Log("  KXTW_XferReady : File transfer mode");
            out = FileTransfer(S, S.Bitmap, false);
        } else {
            Log("  KXTW_XferReady : Native transfer mode");
            out = NativeTransfer(S, S.Bitmap, false);
        }
        if (out == TOutcome::Done)
            S.GotImage = true;
        if (out == TOutcome::Bad) {
            // Data that does not hold what it claims is no image.
            if (S.Params) {
                S.Params->LastReturnCode = TWRC_FAILURE;
                S.Params->LastErrorText = ConditionCodeText(TWCC_BADVALUE);
            }
            S.CloseAfterTransfer = true;
            if (S.Bitmap)
                S.Bitmap->Allocate(0, 0, kxnull);
        }
        if ((out == TOutcome::Failed || out == TOutcome::Cancelled || out == TOutcome::Aborted) && S.HideDialog)
            S.CloseAfterTransfer = true;
    }
    S.Stop = true;
    KXTW_AbortAllPendingXfers(S);
    Log("  KXTW_XferReady : end");
}

void KXTW_XferReadyMulti(TKXTWainSession& S)
{
    Log("KXTW_XferReadyMulti");
    for (;;) {
        Log("  KXTW_XferReadyMulti : getting another image");
        if (S.Progress && S.Progress->Aborted()) {
            KXTW_AbortAllPendingXfers(S);
            return;
        }
        auto bmp = std::make_unique<TKXBitmap>();
        TInfo info;
        if (!ImageInfo(S, info, nullptr, true)) {
            S.CloseAfterTransfer = true;
            Log("KXTW_XferReadyMulti : ABORTED, image info not available!");
            return;
        }
        TOutcome out = TOutcome::Failed;
        if (info.Undefined && S.Mode != 1) {
            // Without a size there is no image to hand a native or file transfer.
            out = TOutcome::Bad;
        } else {
            if (!info.Undefined) {
                bmp->Allocate(info.Info.ImageWidth, info.Info.ImageLength, FormatFor(S, info.Info, true));
                bmp->Fill(0);
            }
            if (S.Mode == 1) {
                Log("  KXTW_XferReadyMulti : buffered transfer mode");
                out = MemoryTransfer(S, info, bmp.get(), true);
            } else if (S.Mode == 2) {
                Log("  KXTW_XferReadyMulti : File transfer mode");
                out = FileTransfer(S, bmp.get(), true);
            } else {
                Log("  KXTW_XferReadyMulti : Native transfer mode");
                out = NativeTransfer(S, bmp.get(), true);
            }
        }
        if (out == TOutcome::Done) {
            S.GotImage = true;
            if (S.Vanilla && bmp->GetPixelFormat() == kx1g)
                Kestrixproc::_Negative1BitEx(bmp.get());
            try {
                if (S.MultiCallBack)
                    S.MultiCallBack(bmp.get(), S.IOParams);
            } catch (...) {
                // The receiver failed: no further page is taken.
                qWarning("A scanned page could not be taken; the rest are dropped");
                KXTW_AbortAllPendingXfers(S);
                return;
            }
            if (TIOParamsVals* p = S.IOParams) {
                FillParams(S, info.Info, p);
                if (S.Mode == 1)
                    p->FILENAME = S.Caption;
            }
        } else if (out == TOutcome::Bad || out == TOutcome::Failed) {
            if (out == TOutcome::Failed && S.Progress && S.Progress->Aborting)
                S.Progress->Aborting->store(true);
            // Nothing more is taken from a source whose page failed.
            if (S.HideDialog || out == TOutcome::Bad)
                S.CloseAfterTransfer = true;
            KXTW_AbortAllPendingXfers(S);
            Log("  KXTW_XferReadyMulti : end");
            return;
        }
        bmp.reset();
        if (S.State == 7) {
            S.Pending = {};
            if (CallSource(S, DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &S.Pending))
                S.State = S.Pending.Count ? 6 : 5;
        }
        if (S.State != 6) {
            S.Stop = true;
            KXTW_AbortAllPendingXfers(S);
            Log("  KXTW_XferReadyMulti : end");
            return;
        }
    }
}

}  // namespace Imscan
