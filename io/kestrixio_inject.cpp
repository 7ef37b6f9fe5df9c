// The I/O component's IPTC and EXIF injection into JPEG files and streams, and its open
// and save dialogs, reached through the dialog interface that the dialogs layer installs.
#include <cerrno>
#include <cstdint>
#include <memory>

#include "codecs/jpeg/jpeg.h"
#include "io/dialoghook.h"
#include "io/kestrixio.h"
#include "platform/exceptions.h"
#include "platform/safefile.h"
#include "platform/stream.h"

namespace {

// True when Data holds a whole JPEG from its start: SOI, marker segments whose lengths stay
// inside the data, a scan, and an end-of-image marker after it. Injection refuses anything
// else, so a damaged or cut file is never rewritten into another damaged file.
bool WholeJpeg(const uint8_t* Data, int64_t Size)
{
    if (!Data || Size < 4 || Data[0] != 0xFF || Data[1] != 0xD8)
        return false;
    int64_t p = 2;
    while (p < Size) {
        if (Data[p] != 0xFF)
            return false;
        // Fill bytes before a marker.
        while (p < Size && Data[p] == 0xFF)
            ++p;
        if (p >= Size)
            return false;
        const uint8_t code = Data[p++];
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD7))
            continue;  // no length
        if (code == 0xD8 || code == 0xD9 || code == 0x00)
            return false;  // an image ends (or restarts) before its scan
        if (Size - p < 2)
            return false;
        const int64_t len = (int64_t(Data[p]) << 8) | Data[p + 1];
        if (len < 2 || len > Size - p)
            return false;
        p += len;
        if (code == 0xDA) {
            // Entropy-coded data follow; in it an FF is followed by 00 or a restart marker,
            // so FF D9 is the end of the image.
            for (int64_t i = p; i + 1 < Size; ++i)
                if (Data[i] == 0xFF && Data[i + 1] == 0xD9)
                    return true;
            return false;
        }
    }
    return false;
}

bool WholeJpeg(TCustomMemoryStream& Stream)
{
    return WholeJpeg(static_cast<const uint8_t*>(Stream.Memory()), Stream.GetSize());
}

}  // namespace

bool TKestrixIO::InjectIntoFile(const std::string& FileName, const TKXInjector& Inject)
{
    Aborting = false;
    return RunEdit([&](TProgressRec& Progress, const TKXWrote&) {
        // Read through the one descriptor the edit opened; a target that is no regular file
        // is refused before the read, which a pipe would hold up.
        TKXSafeFileEdit file(FileName);
        auto input = std::make_unique<TMemoryStream>();
        input->LoadFromStream(file.Source());
        TMemoryStream output;
        bool ok = false;
        if (WholeJpeg(*input)) {
            // Room for the whole copy up front; cut to what was written afterwards.
            output.SetSize(input->GetSize());
            output.SetPosition(0);
            ok = Inject(input.get(), &output, Progress);
        }
        output.SetSize(output.GetPosition());
        input.reset();
        if (ok) {
            output.SetPosition(0);
            output.SaveToStream(file.Stream());
            file.Commit();
        }
        return ok ? 1 : 0;
    }) != 0;
}

bool TKestrixIO::InjectIntoStream(TStream* InputStream, TStream* OutputStream, const TKXInjector& Inject)
{
    if (!InputStream || !OutputStream)
        return false;
    // The rest of the input is checked whole before anything is written; a refused input
    // keeps its position and the output is left alone.
    const int64_t start = InputStream->GetPosition();
    const int64_t left = InputStream->GetSize() - start;
    if (left <= 0)
        return false;
    TMemoryStream input;
    input.SetSize(left);
    if (InputStream->Read(input.Memory(), left) != left || !WholeJpeg(input)) {
        InputStream->SetPosition(start);
        return false;
    }
    input.SetPosition(0);
    TProgressRec progress;
    TMemoryStream output;
    if (!Inject(&input, &output, progress)) {
        InputStream->SetPosition(start);
        return false;
    }
    output.SetPosition(0);
    try {
        output.SaveToStream(OutputStream);
    } catch (const EStreamError&) {
        return false;  // the output could not take it all
    }
    return true;
}

bool TKestrixIO::InjectJpegIPTC(const std::string& FileName)
{
    return InjectIntoFile(FileName, [this](TStream* In, TStream* Out, TProgressRec& P) {
        return Jpegfilt::KXJpegInjectIPTC(In, Out, &FParams->IPTC_INFO, P);
    });
}

bool TKestrixIO::InjectJpegIPTCStream(TStream* InputStream, TStream* OutputStream)
{
    return InjectIntoStream(InputStream, OutputStream, [this](TStream* In, TStream* Out, TProgressRec& P) {
        return Jpegfilt::KXJpegInjectIPTC(In, Out, &FParams->IPTC_INFO, P);
    });
}

bool TKestrixIO::InjectJpegEXIF(const std::string& FileName)
{
    return InjectIntoFile(FileName, [this](TStream* In, TStream* Out, TProgressRec& P) {
        return Jpegfilt::KXJpegInjectEXIF(In, Out, *FParams, P);
    });
}

bool TKestrixIO::InjectJpegEXIFStream(TStream* InputStream, TStream* OutputStream)
{
    return InjectIntoStream(InputStream, OutputStream, [this](TStream* In, TStream* Out, TProgressRec& P) {
        return Jpegfilt::KXJpegInjectEXIF(In, Out, *FParams, P);
    });
}

namespace {

TKXFileDialogRequest MakeRequest(const std::string& InitialDir, const std::string& InitialFileName,
                                 bool AlwaysAnimate, int32_t FilterIndex, const std::string& ExtendedFilters,
                                 const TKestrixIO& IO)
{
    TKXFileDialogRequest r = Kestrixio::KXMakeFileDialogRequest(
        InitialDir, InitialFileName, AlwaysAnimate, FilterIndex, ExtendedFilters, IO.GetAutoAdjustDPI(),
        IO.GetFilteredAdjustDPI(), IO.GetMsgLanguage());
    r.EnableSizing = true;
    return r;
}

}  // namespace

std::string TKestrixIO::ExecuteOpenDialog(const std::string& InitialDir, const std::string& InitialFileName,
                                          bool AlwaysAnimate, int32_t FilterIndex,
                                          const std::string& ExtendedFilters)
{
    IKXFileDialogs* dialogs = Kestrixio::KXGetFileDialogs();
    if (!dialogs)
        return {};
    int frame = 0;
    const std::string name = dialogs->ExecuteOpen(
        MakeRequest(InitialDir, InitialFileName, AlwaysAnimate, FilterIndex, ExtendedFilters, *this), frame);
    if (!name.empty())
        FParams->SetImageIndex(frame);
    return name;
}

std::string TKestrixIO::ExecuteSaveDialog(const std::string& InitialDir, const std::string& InitialFileName,
                                          bool AlwaysAnimate, int32_t FilterIndex,
                                          const std::string& ExtendedFilters)
{
    IKXFileDialogs* dialogs = Kestrixio::KXGetFileDialogs();
    if (!dialogs)
        return {};
    return dialogs->ExecuteSave(
        MakeRequest(InitialDir, InitialFileName, AlwaysAnimate, FilterIndex, ExtendedFilters, *this), this);
}
