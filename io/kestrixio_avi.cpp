// The I/O component's AVI files: a file's video opened and its frames loaded into the
// working image, and a new file written frame by frame from it.
#include <exception>
#include <new>
#include <string>

#include "codecs/codecimage.h"
#include "core/bitmap.h"
#include "core/kxview.h"
#include "io/avi.h"
#include "io/kestrixio.h"
#include "platform/exceptions.h"

int TKestrixIO::OpenAVIFile(const std::string& FileName)
{
    WaitThreads(false);
    CloseAVIFile();
    Aborting = false;
    SetLoadFailure("");
    FParams->AVI_FRAMECOUNT = 0;
    FParams->FILENAME = FileName;
    FParams->FILETYPE = 0;
    auto reader = std::make_unique<Kestrixio::TKXAVIReader>();
    if (const auto opened = reader->Open(FileName); opened != Kestrixio::TKXAVIReader::orOpened) {
        Aborting = true;
        NoteAVIOpenFailure(*reader, opened);
        return 0;
    }
    const int frames = reader->FrameCount();
    if (frames < 1) {
        // Nothing to read: not kept open, as a file that does not open.
        Aborting = true;
        NoteLoadFailure(CannotRead(FileName) +
                        (reader->Shortfall().empty() ? std::string(Kestrixio::kxHoldsNoFrame) : reader->Shortfall()));
        return 0;
    }
    FParams->AVI_FRAMECOUNT = frames;
    FParams->AVI_FRAMEDELAYTIME = 0;
    FAVIReader = std::move(reader);
    return frames;
}

void TKestrixIO::CloseAVIFile()
{
    // A queued frame load still reads the file.
    WaitThreads(false);
    if (FAVIWriter) {
        const bool kept = FAVIWriter->Close(!Aborting);
        if (!kept)
            NoteAVIFailure(FAVIWriter->Failure());
        FAVIWriter.reset();
        if (!kept)
            Aborting = true;
    } else {
        FAVIReader.reset();
    }
}

bool TKestrixIO::IsOpenAVI() { return FAVIReader && FAVIReader->IsOpen(); }

void TKestrixIO::LoadFromAVI(int Index)
{
    if (StartJob(kxLoadSaveIndex, [this, Index] { LoadFromAVI(Index); }))
        return;
    Aborting = false;
    SetLoadFailure("");
    Kestrixio::TKXAVIReader* reader = FAVIReader.get();
    const std::string name = reader ? reader->FileName() : std::string();
    if (!MakeConsistentBitmap({})) {
        ReadNothing(CannotRead(name) + "there is no image to read it into");
        return;
    }
    // A frame that is not there reads nothing.
    if (!reader || !reader->IsOpen()) {
        ReadNothing("Cannot read: no AVI file is open");
        return;
    }
    if (static_cast<uint32_t>(Index) >= static_cast<uint32_t>(reader->FrameCount())) {
        // A frame its header names that a cut took away says so.
        if (!reader->Shortfall().empty() && Index >= 0 && Index < reader->HeaderFrames())
            ReadNothing(CannotRead(name) + reader->Shortfall());
        else
            ReadNothing(CannotRead(name) + "it has no frame " + std::to_string(Index) + " (it has " +
                        std::to_string(reader->FrameCount()) + ")");
        return;
    }
    // A frame refused (the file cut or rewritten since it was opened) says what the file
    // now holds.
    const TLoadScope scope(*this, name, reader->Source(), ioAVI, 0);
    FParams->AVI_FRAMECOUNT = reader->FrameCount();
    FParams->AVI_FRAMEDELAYTIME = reader->DelayTime();
    try {
        // Straight into the working image; a bad frame leaves it as it was.
        const int bits = reader->ReadFrame(Index, FBitmap);
        if (bits == 0) {
            Aborting = true;
        } else {
            FBitmap->RemoveAlphaChannel();
            Kestrixio::KXAVIFrameBits(bits, *FParams);
            FParams->SetDpiX(gDefaultDPIX);
            FParams->SetDpiY(gDefaultDPIY);
            FParams->WIDTH = FBitmap->GetWidth();
            FParams->HEIGHT = FBitmap->GetHeight();
            FParams->FreeColorMap();
            Update();
        }
    } catch (const Exception&) {
        Aborting = true;
    } catch (const std::bad_alloc&) {
        Aborting = true;
    }
    if (Aborting)
        LoadingFound(reader->FrameReason(Index));
    DoFinishWork();
}

void TKestrixIO::CreateAVIFile(const std::string& FileName, int Rate, const std::string& Codec, int32_t Frames)
{
    CloseAVIFile();
    Aborting = false;
    FAVICodecCancelled = false;
    FAVIFailure.clear();
    FSaveFailure.clear();
    Kestrixio::KXAVIInit();
    const int64_t w = FParams->WIDTH, h = FParams->HEIGHT;
    if (w < 1 || h < 1 || w * h > kxgMaxImagePixels || w > 65535 || h > 65535 || Rate < 1) {
        Aborting = true;
        return;
    }
    // The codec is chosen before anything is created, so a cancel leaves no file.
    Kxvfw::TAVICompressOptions options;
    options.fccHandler = Kxvfw::mmioFOURCC(Codec);
    if (Codec.empty()) {
        Kxvfw::TAVICompressOptions* list[1] = {&options};
        if (!Kxvfw::AVISaveOptions(nullptr, 0, 1, nullptr, list)) {
            FAVICodecCancelled = true;
            Aborting = true;
            return;
        }
    }
    if (!Kxvfw::AVICanCompress(options.fccHandler)) {
        Aborting = true;
        return;
    }
    const bool eightBit = FParams->BITSPERSAMPLE == 8 && FParams->SAMPLESPERPIXEL == 1;
    // Uncompressed frames have a known size: a file past the limit is refused now rather
    // than failing at its last frames.
    const int64_t need = Kxvfw::AVIUncompressedBytes(int(w), int(h), eightBit ? 8 : 24, Frames);
    const int64_t limit = Kxvfw::gAVIMaxRiffBytes.load();
    if (options.fccHandler == Kxvfw::KXFOURCC_DIB && Frames > 0 && need > limit) {
        std::string why = "Uncompressed frames of " + std::to_string(w) + " x " + std::to_string(h) +
                          " pass the AVI limit of " + Kxvfw::AVISizeText(limit) + ": the " + std::to_string(Frames) +
                          " frames need " + Kxvfw::AVISizeText(need);
        if (Kxvfw::AVICanCompress(Kxvfw::KXFOURCC_MJPG))
            why += ". Motion JPEG compresses them to fit";
        NoteAVIFailure(why);
        Aborting = true;
        return;
    }
    try {
        FAVIWriter = std::make_unique<Kestrixio::TKXAVIWriter>(FileName, Rate, options.fccHandler, options.dwQuality,
                                                               static_cast<int>(w), static_cast<int>(h), eightBit);
    } catch (const std::exception& e) {
        NoteSaveFailure(e.what());
        throw;
    }
    if (FAVIWriter->Failed()) {
        FAVIWriter->Close(false);
        NoteAVIFailure(FAVIWriter->Failure());
        FAVIWriter.reset();
        Aborting = true;
    }
}

void TKestrixIO::SaveToAVI()
{
    if (!FAVIWriter) {
        Aborting = true;
        return;
    }
    if (!MakeConsistentBitmap({}))
        return;
    try {
        ForceSavePixelFormat();
    } catch (const Exception&) {
        Aborting = true;
        return;
    } catch (const std::bad_alloc&) {
        Aborting = true;
        return;
    }
    if (!FAVIWriter->Write(FBitmap)) {
        Aborting = true;
        NoteAVIFailure(FAVIWriter->Failure());
    }
}

void TKestrixIO::NoteAVIFailure(const std::string& Why)
{
    if (FAVIFailure.empty())
        FAVIFailure = Why;
    NoteSaveFailure(Why);
}
