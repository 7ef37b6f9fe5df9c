// Services beside loading and saving: the save-parameter preview form, the image as
// source-code text, base64 or ASCII art, the lossless JPEG transforms on streams and
// files, and the JPEG quality estimate.

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "codecs/encoders.h"
#include "codecs/jpeg/jpeg.h"
#include "core/bitmap.h"
#include "io/dialoghook.h"
#include "io/kestrixio.h"
#include "io/textexport.h"
#include "platform/exceptions.h"
#include "platform/safefile.h"
#include "platform/stream.h"

namespace {

const char kHex[] = "0123456789ABCDEF";

std::string Hex2(uint8_t B)
{
    return {kHex[B >> 4], kHex[B & 15]};
}

// A Pascal identifier from the file's base name: its first "." becomes "_" (as the text
// has always named it), then anything an identifier cannot hold.
std::string IdentifierOf(const std::string& FileName)
{
    const size_t slash = FileName.find_last_of('/');
    std::string name = slash == std::string::npos ? FileName : FileName.substr(slash + 1);
    const size_t dot = name.find('.');
    if (dot != std::string::npos)
        name[dot] = '_';
    for (char& c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        if (!ok)
            c = '_';
    }
    if (name.empty() || (name[0] >= '0' && name[0] <= '9'))
        name.insert(0, "_");
    return name;
}

}  // namespace

namespace Kestrixio {

// The byte-array and hexadecimal forms of Bytes (at least one), lines ended by CR LF.
std::string KXBytesAsPascal(const std::string& Name, const uint8_t* Bytes, int64_t Count)
{
    const std::string sizeName = Name + "_Size";
    std::string out = "const\r\n";
    out += "  " + sizeName + " = " + std::to_string(Count) + ";\r\n";
    out += "  " + Name + " : array [0.." + sizeName + "-1] of byte = (\r\n";
    std::string pending;
    for (int64_t i = 0; i + 1 < Count; ++i) {
        pending += "$" + Hex2(Bytes[i]) + ",";
        if (pending.size() > 70) {
            out += "    " + pending + "\r\n";
            pending.clear();
        }
    }
    out += "    " + pending + "$" + Hex2(Bytes[Count - 1]) + ");\r\n";
    return out;
}

std::string KXBytesAsHex(const uint8_t* Bytes, int64_t Count)
{
    std::string out = "\\\\ Size=" + std::to_string(Count) + "\r\n";
    std::string pending;
    for (int64_t i = 0; i + 1 < Count; ++i) {
        pending += "0x" + Hex2(Bytes[i]) + ",";
        if (pending.size() > 70) {
            out += pending + "\r\n";
            pending.clear();
        }
    }
    out += pending + "0x" + Hex2(Bytes[Count - 1]) + "\r\n";
    return out;
}

// The character of a grey level in the ASCII art, from dark to light.
char KXAsciiArtChar(int Grey)
{
    static const char kChars[] = "W@#*+:., ";
    int index = static_cast<int>(std::trunc(double(Grey) / 255.0 * 9.0));
    if (index < 0)
        index = 0;
    if (index > 8)
        index = 8;
    return kChars[index];
}

}  // namespace Kestrixio

bool TKestrixIO::DoPreviews(TPreviewParams Pages)
{
    if (OnDoPreviews) {
        bool handled = false;
        OnDoPreviews(this, handled);
        if (handled)
            return true;
    }
    if (!MakeConsistentBitmap({}))
        return false;
    ForceSavePixelFormat();
    IKXPreviewForms* forms = Kestrixio::KXGetPreviewForms();
    if (!forms)
        return false;
    TKXPreviewsRequest r =
        Kestrixio::KXMakePreviewsRequest(FParams.get(), FBitmap, true, Pages, PreviewsParams, SimplifiedParamsDialogs,
                                         180, FDefaultDitherMethod, FMsgLanguage, PreviewFont);
    if (OnIOPreview)
        r.OnShow = [this](TObject* Form) { OnIOPreview(this, Form); };
    const bool ok = forms->ExecutePreviews(r) == kxprConfirmed;
    Update();
    return ok;
}

void TKestrixIO::SaveToText(const std::string& FileName, int ImageFormat, TKXTextFormat TextFormat)
{
    std::string text;
    if (TextFormat == kxtfASCIIArt) {
        if (!MakeConsistentBitmap({kx24RGB})) {
            Aborting = true;
            return;
        }
        TKXBitmap* b = FBitmap;
        const int w = b->GetWidth(), h = b->GetHeight();
        text.reserve(size_t(w + 2) * size_t(h));
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const TRGB c = b->GetPixels(x, y);
                const int g = (c.r * gRedToGrayCoef + c.g * gGreenToGrayCoef + c.b * gBlueToGrayCoef) / 100;
                text += Kestrixio::KXAsciiArtChar(g);
            }
            text += "\r\n";
        }
    } else {
        TMemoryStream data;
        const bool async = GetAsyncMode();
        SetAsyncMode(false);
        Aborting = false;
        try {
            SaveToStream(&data, ImageFormat);
        } catch (...) {
            SetAsyncMode(async);
            throw;
        }
        SetAsyncMode(async);
        if (Aborting || data.GetSize() == 0) {
            Aborting = true;
            return;
        }
        const auto* bytes = static_cast<const uint8_t*>(data.Memory());
        const int64_t n = data.GetSize();
        if (TextFormat == kxtfPascal) {
            text = Kestrixio::KXBytesAsPascal(IdentifierOf(FileName), bytes, n);
        } else if (TextFormat == kxtfHEX) {
            text = Kestrixio::KXBytesAsHex(bytes, n);
        } else {
            TMemoryStream encoded;
            {
                Kxcoreutils::TKXTextWriter writer(&encoded);
                data.SetPosition(0);
                Kxcoreutils::KXencode64(&data, writer, 76);
                writer.Flush();
            }
            text.assign(static_cast<const char*>(encoded.Memory()), size_t(encoded.GetSize()));
        }
    }
    TKXSafeFileWriter::WriteFile(FileName, text.data(), int64_t(text.size()));
    FParams->FILENAME = FileName;
}

namespace Kestrixio {

namespace {

// The transform of Source into Dest; false when it failed, with Why the reason when one is
// known: a write to Dest that failed, or the error the transform raised.
bool TransformStream(TStream* Source, TStream* Dest, Jpegfilt::TKXJpegTransform Transform, bool GrayScale,
                     Jpegfilt::TKXJpegCopyMarkers CopyMarkers, const TRect& CutRect, std::string& Why)
{
    std::atomic<bool> aborting{false};
    TProgressRec progress;
    progress.Aborting = &aborting;
    try {
        Jpegfilt::KXJpegLosslessTransform(Source, Dest, progress, Transform, GrayScale, CopyMarkers, CutRect);
    } catch (const std::bad_alloc&) {
        Why = EOutOfMemory().what();
        return false;
    } catch (const Exception& e) {
        Why = e.what();
        return false;
    }
    if (aborting && Dest)
        Why = Dest->WriteFailure();
    return !aborting;
}

}  // namespace

bool JpegLosslessTransformStream(TStream* Source, TStream* Dest, Jpegfilt::TKXJpegTransform Transform, bool GrayScale,
                                 Jpegfilt::TKXJpegCopyMarkers CopyMarkers, const TRect& CutRect)
{
    std::string why;
    return TransformStream(Source, Dest, Transform, GrayScale, CopyMarkers, CutRect, why);
}

bool JpegLosslessTransform(const std::string& SourceFileName, const std::string& DestFileName,
                           Jpegfilt::TKXJpegTransform Transform, bool GrayScale, Jpegfilt::TKXJpegCopyMarkers CopyMarkers,
                           const TRect& CutRect, std::string* Failure)
{
    std::string why;
    bool done = false;
    try {
        // A target that is the source (told by the file the source was opened as) is edited,
        // read through that descriptor.
        TKXSafeFileCopy file(SourceFileName, DestFileName);
        if (TransformStream(file.Source(), file.Dest().Stream(), Transform, GrayScale, CopyMarkers, CutRect, why)) {
            file.Dest().Commit();
            done = true;
        }
    } catch (const EStreamError& e) {
        // The source cannot be read, the target is refused, or the new file cannot take its
        // place.
        why = e.what();
    }
    if (Failure)
        *Failure = done ? std::string() : why;
    return done;
}

bool JpegLosslessTransform2(const std::string& FileName, Jpegfilt::TKXJpegTransform Transform, bool GrayScale,
                            Jpegfilt::TKXJpegCopyMarkers CopyMarkers, const TRect& CutRect, std::string* Failure)
{
    // An edit: the file is read through the one descriptor the edit opened, and the
    // transformed file is written beside it by the safe writer and takes its name only once
    // whole and on the disk, and only while the name still leads to the file read: a failed
    // or killed transform leaves the file as it was, and no other file beside it is touched.
    return JpegLosslessTransform(FileName, FileName, Transform, GrayScale, CopyMarkers, CutRect, Failure);
}

int KXCalcJpegStreamQuality(TStream* Stream)
{
    const std::vector<int> values = Jpegfilt::KXGetJpegQuality(Stream);
    if (values.empty())
        return 0;
    int64_t sum = 0;
    for (int v : values)
        sum += v;
    return static_cast<int>(sum / int64_t(values.size()));
}

int KXCalcJpegFileQuality(const std::string& FileName)
{
    TFileStream file(FileName, fmOpenRead);
    return KXCalcJpegStreamQuality(&file);
}

}  // namespace Kestrixio
