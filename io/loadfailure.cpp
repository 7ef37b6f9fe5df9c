// The reason a load read nothing, and the plain one of a load that gave none.
#include "io/loadfailure.h"

#include <algorithm>
#include <cctype>
#include <exception>

#include "codecs/codecimage.h"
#include "codecs/formats.h"
#include "core/bitmap.h"
#include "core/fileformats.h"
#include "io/avi.h"
#include "platform/exceptions.h"
#include "platform/stream.h"

namespace {

std::string UpperName(std::string S)
{
    std::transform(S.begin(), S.end(), S.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return S;
}

// Whether the ";"-separated upper-case list Exts names Ext.
bool ListsName(const std::string& Exts, const std::string& Ext)
{
    return !Ext.empty() && (";" + Exts + ";").find(";" + Ext + ";") != std::string::npos;
}

// The format as a user knows it: the file's own ending where it names the format ("TIF",
// "DCX"), else the first ending the registry gives it ("PNG" for a stream).
std::string FormatName(const std::string& FileName, int Format)
{
    if (Format == ioAVI)
        return "AVI";
    const PKXFileFormatInfo row = Kestrixio::KXFileFormatGetInfo(Format);
    if (!row)
        return "";
    const std::string ext = UpperName(Kestrixio::KXExtractFileExt(FileName));
    const std::string exts = UpperName(row->Extensions);
    if (ListsName(exts, ext))
        return ext;
    const std::string first(exts.begin(), std::find(exts.begin(), exts.end(), ';'));
    return first.empty() ? row->DisplayName : first;
}

// Formats that content detection never names: their files cannot be told by their bytes.
bool Undetectable(int Format) { return Format == ioWBMP || Format == ioRAWPIXELS; }

// Whether content detected as Detected is a file of Format.
bool SameFormat(int Detected, int Format)
{
    if (Detected == Format)
        return true;
    if ((Detected == ioICO || Detected == ioCUR) && (Format == ioICO || Format == ioCUR))
        return true;  // an icon and a cursor are read by the same reader
    return Detected == ioTIFF && Format == ioRAW;  // many camera raw files are TIFF files
}

}  // namespace

std::string TKXLoadFailure::GetLoadFailure() const
{
    const std::lock_guard<std::mutex> lock(FLock);
    return FWhy;
}

void TKXLoadFailure::SetLoadFailure(const std::string& Why)
{
    if (Why.empty())
        StartPicture();
    const std::lock_guard<std::mutex> lock(FLock);
    FWhy = Why;
}

bool TKXLoadFailure::HoldsRows(TKXBitmap* Picture) const
{
    return Picture && Picture->GetWidth() > 0 && Picture->GetHeight() > 0 && FRowsWritten != 0;
}

void TKXLoadFailure::NoteLoadFailure(const std::string& Why)
{
    const std::lock_guard<std::mutex> lock(FLock);
    if (FWhy.empty())
        FWhy = Why;
}

void TKXLoadFailure::NoteOpenFailure(const std::string& FileName, const std::exception& Error)
{
    const auto* open = dynamic_cast<const EFOpenError*>(&Error);
    NoteLoadFailure(CannotRead(FileName) + (open ? open->reason : std::string(Error.what())));
}

void TKXLoadFailure::NoteRaised(const std::string& FileName)
{
    try {
        throw;
    } catch (const std::exception& e) {
        NoteLoadFailure(CannotRead(FileName) + e.what());
    } catch (...) {
        NoteLoadFailure(CannotRead(FileName) + "its reader failed");
    }
}

void TKXLoadFailure::RetitleLoadFailure(const std::string& Was, const std::string& Name)
{
    const std::string from = CannotRead(Was);
    const std::lock_guard<std::mutex> lock(FLock);
    if (FWhy.rfind(from, 0) == 0)
        FWhy = CannotRead(Name) + FWhy.substr(from.size());
}

std::string TKXLoadFailure::CannotRead(const std::string& FileName)
{
    return FileName.empty() ? std::string("Cannot read the stream: ") : "Cannot read \"" + FileName + "\": ";
}

TKXLoadFailure::TLoadScope::TLoadScope(TKXLoadFailure& Owner, const std::string& FileName, TStream* Stream,
                                       int Format, int64_t Start)
    : FOwner(Owner)
{
    TTarget t;
    t.File = FileName;
    t.Stream = Stream;
    t.Format = Format;
    t.Start = Start;
    if (Stream && Start < 0) {
        try {
            t.Start = Stream->GetPosition();
        } catch (...) {
            t.Stream = nullptr;
        }
    }
    const std::lock_guard<std::mutex> lock(Owner.FLock);
    Owner.FTargets.push_back(std::move(t));
}

TKXLoadFailure::TLoadScope::~TLoadScope()
{
    const std::lock_guard<std::mutex> lock(FOwner.FLock);
    FOwner.FTargets.pop_back();
}

void TKXLoadFailure::LoadingFormat(int Format)
{
    const std::lock_guard<std::mutex> lock(FLock);
    if (!FTargets.empty() && FTargets.back().Format == 0)
        FTargets.back().Format = Format;
}

void TKXLoadFailure::LoadingFound(const std::string& What)
{
    const std::lock_guard<std::mutex> lock(FLock);
    if (!FTargets.empty())
        FTargets.back().Found = What;
}

void TKXLoadFailure::ReaderRefused(const std::string& Why)
{
    const std::lock_guard<std::mutex> lock(FLock);
    if (!FTargets.empty() && FTargets.back().Refused.empty())
        FTargets.back().Refused = Why;
}

std::function<void(const std::string&)> TKXLoadFailure::RefuseSink()
{
    return [this](const std::string& Why) { ReaderRefused(Why); };
}

void TKXLoadFailure::NoteFailedRead(const std::string& FileName, TStream* Stream, int Format, const std::string& Found)
{
    TTarget t;
    t.File = FileName;
    t.Stream = Stream;
    t.Format = Format;
    t.Found = Found;
    NoteLoadFailure(PlainReason(t));
}

void TKXLoadFailure::NoteAVIOpenFailure(const Kestrixio::TKXAVIReader& Reader, int Result)
{
    const std::string& name = Reader.FileName();
    if (!Reader.OpenError().empty())
        NoteLoadFailure(CannotRead(name) + Reader.OpenError());
    else if (Result == Kestrixio::TKXAVIReader::orNoVideo)
        NoteLoadFailure(CannotRead(name) + "it has no video that the AVI reader decodes");
    else
        NoteFailedRead(name, Reader.Source(), ioAVI);
}

void TKXLoadFailure::ExplainLoad(bool Aborting)
{
    TTarget t;
    {
        const std::lock_guard<std::mutex> lock(FLock);
        if (!Aborting || !FWhy.empty() || FTargets.empty())
            return;
        t = FTargets.back();
    }
    // The stream is looked at outside the lock: reading it may take time.
    const std::string why = PlainReason(t);
    NoteLoadFailure(why);
}

std::string TKXLoadFailure::PlainReason(const TTarget& T) const
{
    const std::string subject = CannotRead(T.File);
    if (!T.Stream)
        return subject + (T.Refused.empty() ? std::string("it cannot be read") : T.Refused);
    // The stream is put back where the reader left it.
    int64_t left = 0, size = -1;
    int detected = 0;
    bool marked = false;
    try {
        left = T.Stream->GetPosition();
        size = T.Stream->GetSize();
        if (size >= 0 && size <= T.Start)
            return subject + (T.File.empty() ? Kestrixio::kxStreamEmpty : Kestrixio::kxFileEmpty);
        if (!T.Refused.empty()) {
            T.Stream->SetPosition(left);
            return subject + T.Refused;
        }
        if (T.Format != 0) {
            T.Stream->SetPosition(T.Start);
            detected = Kestrixio::FindStreamFormat(T.Stream);
            T.Stream->SetPosition(T.Start);
            marked = Kestrixio::KXHasFormatMark(T.Stream, T.Format);
        }
        T.Stream->SetPosition(left);
    } catch (const std::exception&) {
        return subject + "it cannot be read";
    }
    // Another format's file, or (unless the file starts with the format's own mark, or the
    // load found it) bytes of no format known, is not a file of the format read.
    const std::string format = T.Format != 0 ? FormatName(T.File, T.Format) : "";
    const std::string notOne = format.empty() || SameFormat(detected, T.Format)
                                   ? std::string()
                                   : subject + "it is not " +
                                         (std::string("AEIOUX").find(format[0]) != std::string::npos ? "an " : "a ") +
                                         format + " file";
    if (detected != 0 && !notOne.empty())
        return notOne;
    if (!T.Found.empty())
        return subject + T.Found;
    if (!notOne.empty() && !marked && !Undetectable(T.Format))
        return notOne;
    // Nothing more is known: a damaged file and one of a kind not read look alike here.
    return subject + (format.empty() ? std::string("it is damaged or in a format that is not read")
                                     : "it is damaged or a kind of " + format + " file that is not read");
}
