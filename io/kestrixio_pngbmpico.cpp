// The I/O component's PNG, BMP, icon and cursor members, and icon files made of several
// views.
#include <memory>

#include "codecs/bmp/bmp.h"
#include "codecs/ico/ico.h"
#include "codecs/png/png.h"
#include "core/bitmap.h"
#include "core/kxfuncs.h"
#include "core/kxview.h"
#include "core/mask.h"
#include "io/kestrixio.h"
#include "io/viewhost.h"
#include "platform/exceptions.h"
#include "platform/safefile.h"
#include "platform/stream.h"

namespace {

// The image's alpha channel as an 8-bit mask; nullptr when it has none.
std::unique_ptr<TKXMask> AlphaAsMask(TKXBitmap* Image)
{
    if (!Image || !Image->GetHasAlphaChannel())
        return nullptr;
    auto mask = std::make_unique<TKXMask>();
    Image->GetAlphaChannel()->CopyToTKXMask(mask.get());
    mask->SyncFull();
    return mask;
}

}  // namespace

// A mask a reader returned becomes the working image's alpha channel.
void TKestrixIO::MaskToAlpha(std::unique_ptr<TKXMask>& Mask)
{
    if (Mask && !Mask->Full && Mask->GetBits()) {
        FBitmap->GetAlphaChannel()->CopyFromTKXMask(Mask.get());
        FBitmap->GetAlphaChannel()->Full = false;
        FBitmap->Full = false;
    }
}

// ---------------------------------------------------------------------------
// PNG

void TKestrixIO::SyncLoadFromStreamPNG(TStream* Stream, const std::string& FileName, bool FromFile)
{
    LoadStreamThrough(FileName, ioPNG, [this, Stream, FromFile](TProgressRec& Progress) {
        // A file without a background chunk keeps the component's background.
        if (FromFile)
            FParams->PNG_BACKGROUND = Kestrixproc::TColor2TRGB(GetReBackground());
        bool truncated = false;
        Pngfilt::ReadPNGRecord(Stream, FBitmap, *FParams, Progress, false, truncated);
        SetReBackground(Kestrixproc::TRGB2TColor(FParams->PNG_BACKGROUND));
        return true;
    });
}

void TKestrixIO::LoadFromFilePNG(const std::string& FileName)
{
    if (StartJob(kxLoadSaveFile, [this, FileName] { LoadFromFilePNG(FileName); }))
        return;
    LoadFileWith(FileName, [&](TStream* S) { SyncLoadFromStreamPNG(S, FileName, true); });
}

void TKestrixIO::LoadFromStreamPNG(TStream* Stream)
{
    if (StartJob(kxLoadSaveStream, [this, Stream] { LoadFromStreamPNG(Stream); }))
        return;
    LoadStreamWith(Stream, [&](TStream* S) { SyncLoadFromStreamPNG(S, "", false); });
}

void TKestrixIO::WritePNG(TStream* Stream, TProgressRec& Progress)
{
    std::unique_ptr<TKXMask> mask = AlphaAsMask(FBitmap);
    Pngfiltw::WritePNGRecord(Stream, FBitmap, *FParams, Progress, mask.get());
}

void TKestrixIO::SaveToFilePNG(const std::string& FileName)
{
    if (StartJob(kxLoadSaveFile, [this, FileName] { SaveToFilePNG(FileName); }))
        return;
    SaveFileThrough(FileName, false, [this](TStream* S, TProgressRec& P) { WritePNG(S, P); });
}

void TKestrixIO::SaveToStreamPNG(TStream* Stream)
{
    if (StartJob(kxLoadSaveStream, [this, Stream] { SaveToStreamPNG(Stream); }))
        return;
    SaveStreamThrough(Stream, false, [this](TStream* S, TProgressRec& P) { WritePNG(S, P); });
}

// ---------------------------------------------------------------------------
// BMP

void TKestrixIO::SyncLoadFromStreamBMP(TStream* Stream, const std::string& FileName)
{
    LoadStreamThrough(FileName, ioBMP, [this, Stream](TProgressRec& Progress) {
        std::unique_ptr<TKXMask> mask;
        bool truncated = false;
        Bmpfilt::BMPReadRecord(Stream, FBitmap, 0, *FParams, Progress, false, false, mask, false, truncated);
        MaskToAlpha(mask);
        return true;
    });
}

void TKestrixIO::LoadFromFileBMP(const std::string& FileName)
{
    if (StartJob(kxLoadSaveFile, [this, FileName] { LoadFromFileBMP(FileName); }))
        return;
    LoadFileWith(FileName, [&](TStream* S) { SyncLoadFromStreamBMP(S, FileName); });
}

void TKestrixIO::LoadFromStreamBMP(TStream* Stream)
{
    if (StartJob(kxLoadSaveStream, [this, Stream] { LoadFromStreamBMP(Stream); }))
        return;
    LoadStreamWith(Stream, [&](TStream* S) { SyncLoadFromStreamBMP(S, ""); });
}

void TKestrixIO::SyncSaveToStreamBMP(TStream* Stream, TProgressRec& Progress)
{
    Bmpfilt::BMPWriteRecord(Stream, FBitmap, *FParams, Progress);
}

void TKestrixIO::SaveToFileBMP(const std::string& FileName)
{
    if (StartJob(kxLoadSaveFile, [this, FileName] { SaveToFileBMP(FileName); }))
        return;
    SaveFileThrough(FileName, false, [this](TStream* S, TProgressRec& P) { SyncSaveToStreamBMP(S, P); });
}

void TKestrixIO::SaveToStreamBMP(TStream* Stream)
{
    if (StartJob(kxLoadSaveStream, [this, Stream] { SaveToStreamBMP(Stream); }))
        return;
    SaveStreamThrough(Stream, false, [this](TStream* S, TProgressRec& P) { SyncSaveToStreamBMP(S, P); });
}

// ---------------------------------------------------------------------------
// Icons and cursors (the view's resolution follows file loads only)

void TKestrixIO::SyncLoadFromStreamIcon(TStream* Stream, const std::string& FileName, bool Cursor)
{
    const unsigned steps = kxlsCheckDPI | kxlsAdjustDPI | (FileName.empty() ? 0u : unsigned(kxlsViewDPI));
    LoadStreamSteps(FileName, Cursor ? ioCUR : ioICO, steps, [this, Stream, Cursor](TProgressRec& Progress) {
        std::unique_ptr<TKXMask> mask;
        if (Cursor)
            Bmpfilt::CURReadStream(Stream, FBitmap, *FParams, false, Progress, mask, false);
        else
            Bmpfilt::ICOReadStream(Stream, FBitmap, *FParams, false, Progress, mask, false);
        MaskToAlpha(mask);
        return true;
    });
}

void TKestrixIO::LoadFromFileICO(const std::string& FileName)
{
    if (StartJob(kxLoadSaveFile, [this, FileName] { LoadFromFileICO(FileName); }))
        return;
    LoadFileWith(FileName, [&](TStream* S) { SyncLoadFromStreamIcon(S, FileName, false); });
}

void TKestrixIO::LoadFromStreamICO(TStream* Stream)
{
    if (StartJob(kxLoadSaveStream, [this, Stream] { LoadFromStreamICO(Stream); }))
        return;
    LoadStreamWith(Stream, [&](TStream* S) { SyncLoadFromStreamIcon(S, "", false); });
}

void TKestrixIO::LoadFromFileCUR(const std::string& FileName)
{
    if (StartJob(kxLoadSaveFile, [this, FileName] { LoadFromFileCUR(FileName); }))
        return;
    LoadFileWith(FileName, [&](TStream* S) { SyncLoadFromStreamIcon(S, FileName, true); });
}

void TKestrixIO::LoadFromStreamCUR(TStream* Stream)
{
    if (StartJob(kxLoadSaveStream, [this, Stream] { LoadFromStreamCUR(Stream); }))
        return;
    LoadStreamWith(Stream, [&](TStream* S) { SyncLoadFromStreamIcon(S, "", true); });
}

void TKestrixIO::WriteICO(TStream* Stream, TProgressRec& Progress)
{
    // The leading sizes with a width above 0.
    std::vector<TIOICOSize> sizes;
    std::vector<int> bits;
    for (size_t i = 0; i < FParams->ICO_SIZES.size() && FParams->ICO_SIZES[i].ww > 0; ++i) {
        sizes.push_back(FParams->ICO_SIZES[i]);
        bits.push_back(FParams->ICO_BITCOUNT[i]);
    }
    // The writer refuses such sizes; the save says why, naming the file where it has one.
    const std::string refusal = Bmpfilt::ICOSizesRefusal(sizes);
    if (!refusal.empty()) {
        const auto* file = dynamic_cast<const TFileStream*>(Stream);
        NoteSaveFailure("Cannot write " + (file ? "\"" + file->FileName() + "\"" : std::string("the icon")) + ": " +
                        refusal);
    }
    Bmpfilt::ICOWriteStream(Stream, FBitmap, *FParams, Progress, sizes, bits);
}

void TKestrixIO::SaveToFileICO(const std::string& FileName)
{
    if (StartJob(kxLoadSaveFile, [this, FileName] { SaveToFileICO(FileName); }))
        return;
    SaveFileThrough(FileName, true, [this](TStream* S, TProgressRec& P) { WriteICO(S, P); });
}

void TKestrixIO::SaveToStreamICO(TStream* Stream)
{
    if (StartJob(kxLoadSaveStream, [this, Stream] { SaveToStreamICO(Stream); }))
        return;
    SaveStreamThrough(Stream, true, [this](TStream* S, TProgressRec& P) { WriteICO(S, P); });
}

namespace Kestrixio {

bool KXWriteICOImages(const std::string& FileName, const std::vector<TKXView*>& Images)
{
    std::vector<std::pair<TKXBitmap*, TIOParamsVals*>> pairs;
    for (TKXView* v : Images) {
        auto* host = dynamic_cast<IKXViewHost*>(v);
        TKestrixIO* io = host ? host->ViewKestrixIO() : nullptr;
        if (!v || !v->GetKXBitmap() || !io)
            return false;
        pairs.emplace_back(v->GetKXBitmap(), io->GetParams());
    }
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    TKXSafeFileWriter file(FileName);
    Bmpfilt::ICOWriteStream2(file.Stream(), pairs, progress);
    if (aborting) {
        file.Discard();
        return false;
    }
    file.Commit();
    return true;
}

}  // namespace Kestrixio
