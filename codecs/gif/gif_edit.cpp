// Editing GIF files in place: inserting and deleting frames, counting them, and the
// looping block. A file edited is read through the one descriptor its edit opened and
// rewritten through a new file beside it that then takes its name (platform/safefile.h), so
// a failure never leaves it half written.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "codecs/gif/gif.h"
#include "platform/safefile.h"
#include "platform/stream.h"

namespace Giffilter {

namespace {

std::vector<uint8_t> LoadStream(TStream* Stream)
{
    Stream->SetPosition(0);
    const int64_t n = Stream->GetSize();
    std::vector<uint8_t> bytes(static_cast<size_t>(n > 0 ? n : 0));
    if (n > 0)
        Stream->ReadBuffer(bytes.data(), n);
    return bytes;
}

std::vector<uint8_t> LoadFile(const std::string& FileName)
{
    TFileStream f(FileName, fmOpenRead);
    return LoadStream(&f);
}

void SaveOver(TKXSafeFileWriter& File, const void* Bytes, int64_t Count)
{
    File.Stream()->WriteBuffer(Bytes, Count);
    File.Commit();
}

bool IsLoopBlock(const std::vector<uint8_t>& B, size_t Pos)
{
    return Pos + 14 <= B.size() && B[Pos] == 0x21 && B[Pos + 1] == 0xFF && B[Pos + 2] == 11 &&
           std::memcmp(B.data() + Pos + 3, "NETSCAPE2.0", 11) == 0;
}

}  // namespace

int _InsertGIFIm(const std::string& FileName, TKXBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress)
{
    TKXSafeFileEdit file(FileName);
    TMemoryStream m;
    m.LoadFromStream(file.Source());
    const int result = _InsertGIFImStream(&m, Bitmap, Params, Progress);
    if (result > 0 && !Progress.Aborted())
        SaveOver(file, m.Memory(), m.GetSize());
    return result;
}

namespace {

// Every frame of the GIF in Bytes but Index into Out, a whole GIF; the frames copied. Whole is
// false for bytes that are no GIF, and for a block running past the end (the whole frames
// before it counted).
int CopyFramesBut(const std::vector<uint8_t>& Bytes, int Index, std::vector<uint8_t>& Out, bool& Whole)
{
    Whole = false;
    TMemoryStream m;
    if (!Bytes.empty())
        m.WriteBuffer(Bytes.data(), static_cast<int64_t>(Bytes.size()));
    m.SetPosition(0);
    TGIFStructure S;
    if (!ScanGIFBlocks(&m, S, false) || !S.HeaderComplete)
        return 0;
    const uint8_t* src = Bytes.data();
    Out.assign(src, src + S.BlocksStart);
    std::memcpy(Out.data() + 3, "89a", 3);
    int copied = 0;
    for (const TGIFBlock& b : S.Blocks) {
        if (!b.Complete)
            return copied;  // the copy cannot go on past a break: a save would lose what follows
        if (b.Frame == Index && (b.Kind == TGIFBlock::bkImage || b.Label == 0xF9))
            continue;
        if (b.Kind == TGIFBlock::bkImage)
            ++copied;
        Out.insert(Out.end(), src + b.Start, src + b.End);
    }
    Out.push_back(';');
    Whole = true;
    return copied;
}

}  // namespace

int _DeleteGIFImBytes(std::vector<uint8_t>& Bytes, int Index, bool Save)
{
    std::vector<uint8_t> out;
    bool whole = false;
    const int copied = CopyFramesBut(Bytes, Index, out, whole);
    if (!whole)
        return Save ? 0 : copied;
    if (Save)
        Bytes = std::move(out);
    return copied;
}

int _DeleteGIFIm(const std::string& FileName, int Index, bool Save)
{
    // A count only reads; a delete is an edit.
    std::unique_ptr<TKXSafeFileEdit> file = Save ? std::make_unique<TKXSafeFileEdit>(FileName) : nullptr;
    std::vector<uint8_t> out;
    bool whole = false;
    const int copied = CopyFramesBut(file ? LoadStream(file->Source()) : LoadFile(FileName), Index, out, whole);
    if (!whole)
        return Save ? 0 : copied;
    if (file)
        SaveOver(*file, out.data(), static_cast<int64_t>(out.size()));
    return copied;
}

bool _CheckGIFAnimate(const std::string& FileName)
{
    TFileStream f(FileName, fmOpenRead);
    uint8_t h[13];
    if (f.Read(h, 13) != 13 || std::memcmp(h, "GIF", 3) != 0)
        return false;
    if (h[10] & 0x80)
        f.Seek(int64_t(3) << ((h[10] & 7) + 1), soCurrent);
    uint8_t b[14];
    if (f.Read(b, 3) != 3 || b[0] != 0x21 || b[1] != 0xFF)
        return false;
    const int len = b[2];
    uint8_t id[255];
    if (f.Read(id, len) != len)
        return false;
    return len == 11 && std::memcmp(id, "NETSCAPE2.0", 11) == 0;
}

bool KXGIFSetLoop(std::vector<uint8_t>& B, int LoopCount)
{
    if (B.size() < 13 || std::memcmp(B.data(), "GIF", 3) != 0)
        return false;
    size_t pos = 13;
    if (B[10] & 0x80)
        pos += size_t(3) << ((B[10] & 7) + 1);
    if (pos > B.size())
        return false;  // the global table is cut short: nothing sound to rewrite
    std::vector<uint8_t> out(B.begin(), B.begin() + static_cast<std::ptrdiff_t>(pos));
    std::memcpy(out.data() + 3, "89a", 3);
    const uint8_t loop[19] = {0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0',
                              3, 1, static_cast<uint8_t>(LoopCount & 0xFF),
                              static_cast<uint8_t>((LoopCount >> 8) & 0xFF), 0};
    out.insert(out.end(), loop, loop + 19);
    if (IsLoopBlock(B, pos)) {
        // The whole old block goes, whatever its sub-blocks hold.
        size_t p = pos + 2;
        while (p < B.size() && B[p] != 0)
            p += size_t(B[p]) + 1;
        pos = std::min(p + 1, B.size());
    }
    out.insert(out.end(), B.begin() + static_cast<std::ptrdiff_t>(pos), B.end());
    B = std::move(out);
    return true;
}

void _GIFMakeAnimate(const std::string& FileName, int LoopCount, int Unused1, int Unused2)
{
    (void)Unused1;
    (void)Unused2;
    TKXSafeFileEdit file(FileName);
    std::vector<uint8_t> B = LoadStream(file.Source());
    if (KXGIFSetLoop(B, LoopCount))
        SaveOver(file, B.data(), static_cast<int64_t>(B.size()));
}

}  // namespace Giffilter

namespace Kestrixio {

int EnumGIFIm(const std::string& FileName)
{
    try {
        TFileStream f(FileName, fmOpenRead);
        Giffilter::TGIFStructure S;
        return Giffilter::ScanGIFBlocks(&f, S, false) ? S.FrameCount : 0;
    } catch (...) {
        return 0;
    }
}

}  // namespace Kestrixio
