// One table of loads that read nothing: every reader the registry lists (and AVI) through
// every entry point of the one-image and the many-image components, on files that hold
// nothing to read. Each such load sets the abort flag, says why, naming the file, keeps the
// picture held before and writes nothing. An entry point that goes by the content reads
// another format's file as what it is.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/formats.h"
#include "core/bitmap.h"
#include "io/kestrixio.h"
#include "io/kestrixmio.h"
#include "metafile_support.h"
#include "saved_support.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "test_support.h"
#include "view/kestrixmview.h"

using kxtest::TempDir;

namespace {

// A reader of the table: the ending a file of it is named by, and its format id.
struct TRow {
    std::string Ext;  // lower case, no dot
    int Id = 0;
};

// Every registry row with a reader, by its first ending, and AVI, which the components
// read by its ending without a row.
std::vector<TRow> Rows()
{
    std::vector<TRow> rows;
    for (const auto& r : Kestrixio::kxgFileFormats()) {
        if (!r->ReadProc)
            continue;
        std::string ext = r->Extensions.substr(0, r->Extensions.find(';'));
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
        rows.push_back({ext, r->FormatId});
    }
    rows.push_back({"avi", ioAVI});
    return rows;
}

// A picture the tests hold before each load, and the same picture again to compare with.
std::unique_ptr<TKXBitmap> HeldPicture()
{
    auto b = std::make_unique<TKXBitmap>(3, 2, kx24RGB);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            b->SetPixels_kx24RGB(x, y, TRGB{uint8_t(40 * x), uint8_t(90 * y), 17});
    return b;
}

bool SamePicture(TKXBitmap* A, TKXBitmap* B)
{
    if (A->GetWidth() != B->GetWidth() || A->GetHeight() != B->GetHeight() ||
        A->GetPixelFormat() != B->GetPixelFormat())
        return false;
    for (int y = 0; y < A->GetHeight(); ++y)
        for (int x = 0; x < A->GetWidth(); ++x)
            if (!(A->GetPixels_kx24RGB(x, y) == B->GetPixels_kx24RGB(x, y)))
                return false;
    return true;
}

// A small picture of the row's format: written by our own writer, else (metafiles, cursors)
// one of the test fixtures; "" when there is none.
std::string Sample(const TempDir& Dir, const TRow& Row)
{
    if (Row.Id == ioWMF || Row.Id == ioEMF)
        return kxtest::ReadFileBytes(Dir.file(Row.Id == ioWMF ? "size400.wmf" : "ellipse.emf"));
    if (Row.Id == ioCUR) {
        std::string icon = Sample(Dir, TRow{"ico", ioICO});
        if (icon.size() > 4)
            icon[2] = 2;  // a cursor's directory
        return icon;
    }
    const std::string name = Dir.file("sample." + Row.Ext);
    auto picture = std::make_unique<TKXBitmap>(8, 6, kx24RGB);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x)
            picture->SetPixels_kx24RGB(x, y, TRGB{uint8_t(30 * x), uint8_t(40 * y), 200});
    TKestrixIO io;
    io.SetAttachedKXBitmap(picture.get());
    try {
        if (Row.Id == ioAVI) {
            io.GetParams()->WIDTH = 8;
            io.GetParams()->HEIGHT = 6;
            io.CreateAVIFile(name, 10, "DIB ", 1);
            io.SaveToAVI();
            io.CloseAVIFile();
        } else if (TKestrixIO::SaveFileMember(name)) {
            io.SaveToFile(name);
        } else {
            return "";
        }
    } catch (const std::exception&) {
        return "";
    }
    if (io.Aborting)
        return "";
    std::string bytes = kxtest::ReadFileBytes(name);
    std::filesystem::remove(name);
    return bytes;
}

// What a folder holds: each name with its size.
std::map<std::string, uintmax_t> Listing(const std::string& Dir)
{
    std::map<std::string, uintmax_t> l;
    for (const auto& e : std::filesystem::recursive_directory_iterator(Dir))
        l[e.path().string()] = e.is_regular_file() ? e.file_size() : 0;
    return l;
}

// An input of the table: its bytes (Missing: no file at all; Folder: a folder of that name).
struct TInput {
    std::string What;
    std::string Bytes;
    bool Missing = false, Folder = false;
    bool Readable = false;  // another format's whole file
};

enum class TEntry { File, FileFormat, FileAuto, Stream, StreamFormat, Buffer, BufferFormat, MFile, MFileFormat, MFileAuto };

struct TEntryInfo {
    TEntry Entry;
    const char* Name;
    bool Named;  // takes a file name (missing paths and folders apply)
};

const TEntryInfo kEntries[] = {
    {TEntry::File, "LoadFromFile", true},
    {TEntry::FileFormat, "LoadFromFileFormat", true},
    {TEntry::FileAuto, "LoadFromFileAuto", true},
    {TEntry::Stream, "LoadFromStream", false},
    {TEntry::StreamFormat, "LoadFromStreamFormat", false},
    {TEntry::Buffer, "LoadFromBuffer", false},
    {TEntry::BufferFormat, "LoadFromBuffer with the format", false},
    {TEntry::MFile, "many-image LoadFromFile", true},
    {TEntry::MFileFormat, "many-image LoadFromFileFormat", true},
    {TEntry::MFileAuto, "many-image LoadFromFileAuto", true},
};

// The formats the many-image component reads page by page itself; any other goes through
// the view's own one-image load, which goes by the content.
bool PagesOfItsOwn(int Id) { return Id == ioTIFF || Id == ioGIF || Id == ioICO || Id == ioDCX || Id == ioAVI; }

// Whether Entry reads a file by what it holds rather than by its name or the id given.
bool ByContent(TEntry Entry, const TRow& Row)
{
    switch (Entry) {
    case TEntry::FileAuto:
    case TEntry::Stream:
    case TEntry::Buffer:
    case TEntry::MFileAuto: return true;
    case TEntry::MFile:
    case TEntry::MFileFormat: return !PagesOfItsOwn(Row.Id);
    default: return false;
    }
}

struct TResult {
    bool Aborting = false;
    std::string Why;
    bool Kept = false;    // the picture held before is as it was
    bool Loaded = false;  // the other format's picture came in
    bool Raised = false;
    std::string Raise;
};

TResult RunOne(TEntry Entry, const TRow& Row, const std::string& Path, const std::string& Bytes,
               TKXBitmap* Expected, int LoadedWidth)
{
    TResult r;
    const std::unique_ptr<TKXBitmap> before = HeldPicture();
    if (Entry >= TEntry::MFile) {
        TKestrixMView view;
        view.SetKXBitmapEx(view.AppendImage(), before.get());
        view.Deselect();  // what is loaded goes after it
        TKestrixMIO* mio = view.GetKestrixMIO();
        mio->Aborting = false;
        try {
            switch (Entry) {
            case TEntry::MFile: mio->LoadFromFile(Path); break;
            case TEntry::MFileFormat: mio->LoadFromFileFormat(Path, Row.Id); break;
            default: mio->LoadFromFileAuto(Path); break;
            }
        } catch (const std::exception& e) {
            r.Raised = true;
            r.Raise = e.what();
        }
        r.Aborting = mio->Aborting;
        r.Why = mio->GetLoadFailure();
        TKXBitmap first;
        view.CopyToKXBitmap(0, &first);
        r.Kept = SamePicture(&first, Expected);
        if (view.GetImageCount() > 1) {
            TKXBitmap added;
            view.CopyToKXBitmap(1, &added);
            r.Loaded = added.GetWidth() == LoadedWidth;
            // The only image a failed load may leave is the view's mark of a file that
            // does not load, where the one-image path made an item for it: by the name's
            // format, or by the content's where the load goes by content.
            const int readAs = Entry == TEntry::MFileAuto ? Kestrixio::FindFileFormatOrMark(Path) : 0;
            if (!r.Loaded && !(view.GetImageCount() == 2 && !PagesOfItsOwn(readAs != 0 ? readAs : Row.Id)))
                r.Kept = false;
        }
        return r;
    }
    TKXBitmap picture;
    picture.Assign(before.get());
    TKestrixIO io;
    io.SetAttachedKXBitmap(&picture);
    io.Aborting = false;
    kxtest::TBytesStream stream(Bytes);
    try {
        switch (Entry) {
        case TEntry::File: io.LoadFromFile(Path); break;
        case TEntry::FileFormat: io.LoadFromFileFormat(Path, Row.Id); break;
        case TEntry::FileAuto: io.LoadFromFileAuto(Path); break;
        case TEntry::Stream: io.LoadFromStream(&stream); break;
        case TEntry::StreamFormat: io.LoadFromStreamFormat(&stream, Row.Id); break;
        case TEntry::Buffer: io.LoadFromBuffer(Bytes.data(), int64_t(Bytes.size()), 0); break;
        default: io.LoadFromBuffer(Bytes.data(), int64_t(Bytes.size()), Row.Id); break;
        }
    } catch (const std::exception& e) {
        r.Raised = true;
        r.Raise = e.what();
    }
    r.Aborting = io.Aborting;
    r.Why = io.GetLoadFailure();
    r.Kept = SamePicture(&picture, Expected);
    r.Loaded = picture.GetWidth() == LoadedWidth;
    return r;
}

TEST(HostileLoadFailures, EveryReaderThroughEveryEntryPointSaysWhatItCouldNotRead)
{
    TempDir work;
    kxmeta::MakeFixtures(work);
    const std::vector<TRow> rows = Rows();
    ASSERT_GE(rows.size(), 18u);

    // Another format's file: a PNG (a BMP under the PNG row's ending), 5 pixels wide.
    const std::map<int, std::string> other = {{ioPNG, kxiotest::SavedBytes(work, "other.png", 5, 4)},
                                              {ioBMP, kxiotest::SavedBytes(work, "other.bmp", 5, 4)}};
    // Headers alone: a TIFF whose writer stopped before its first directory (in both byte
    // orders), a GIF and a PNG signature, a GIF and a DCX of no frame or page, and the first 12 bytes of a file of the row's own
    // format (where a writer of ours makes one).
    const std::vector<TInput> common = {
        {"an empty file", ""},
        {"a TIFF of no directory", std::string("II*\0\0\0\0\0", 8)},
        {"a big-endian TIFF of no directory", std::string("MM\0*\0\0\0\0", 8)},
        {"a GIF signature", "GIF89a"},
        {"a GIF of no frame", std::string("GIF89a\1\0\1\0\0\0\0;", 14)},
        {"a PNG signature", std::string("\x89PNG\r\n\x1a\n", 8)},
        {"a DCX of no page", std::string("\xB1\x68\xDE\x3A\0\0\0\0", 8)},
        {"junk", std::string(100, '\x5A') + "\x01\x02\x03"},
        {"a missing path", "", true},
        {"a folder", "", false, true},
    };

    std::vector<std::string> faults;
    int runs = 0;
    const std::unique_ptr<TKXBitmap> held = HeldPicture();
    for (const TRow& row : rows) {
        std::vector<TInput> inputs = common;
        const std::string sample = Sample(work, row);
        if (sample.size() > 12)
            inputs.push_back({"its own header alone", sample.substr(0, 12)});
        inputs.push_back({"another format's file", other.at(row.Id == ioPNG ? ioBMP : ioPNG), false, false, true});
        for (const TInput& in : inputs) {
            const std::string dir = work.file(row.Ext + "-" + std::to_string(&in - inputs.data()) + "/");
            std::filesystem::create_directory(dir);
            const std::string path = dir + "x." + row.Ext;
            if (in.Folder)
                std::filesystem::create_directory(path);
            else if (!in.Missing)
                kxtest::WriteFileBytes(path, in.Bytes);
            const auto listing = Listing(dir);
            for (const TEntryInfo& e : kEntries) {
                if (!e.Named && (in.Missing || in.Folder))
                    continue;
                ++runs;
                const TResult r = RunOne(e.Entry, row, path, in.Bytes, held.get(), 5);
                const std::string where = "." + row.Ext + ", " + in.What + ", " + e.Name + ": ";
                if (in.Readable && ByContent(e.Entry, row)) {
                    if (r.Aborting || r.Raised || !r.Loaded || !r.Why.empty())
                        faults.push_back(where + "did not load it as what it is (" +
                                         (r.Raised ? "raised " + r.Raise : r.Why) + ")");
                    continue;
                }
                std::string wrong;
                if (!r.Aborting)
                    wrong += " the flag clear;";
                if (r.Why.empty())
                    wrong += " no reason;";
                else if (e.Named && r.Why.find("\"" + path + "\"") == std::string::npos)
                    wrong += " a reason that does not name the file (" + r.Why + ");";
                if (!r.Kept)
                    wrong += " the picture held before not kept;";
                if (Listing(dir) != listing)
                    wrong += " files written;";
                if (!wrong.empty())
                    faults.push_back(where + wrong.substr(1));
            }
        }
    }
    std::string said;
    for (size_t i = 0; i < faults.size() && i < 80; ++i)
        said += "\n  " + faults[i];
    EXPECT_TRUE(faults.empty()) << faults.size() << " of " << runs << " loads:" << said;
}

// What the reason says, word for word, through both components' file loads.
TEST(HostileLoadFailures, TheReasonSaysWhatIsWrongWithTheFile)
{
    TempDir work;
    const std::string png = kxiotest::SavedBytes(work, "whole.png", 5, 4);
    struct TCase {
        const char* Name;
        std::string Bytes;
        const char* Why;
        bool Missing = false, Folder = false;
    };
    const TCase cases[] = {
        {"nodir.tif", std::string("II*\0\0\0\0\0", 8), "it holds no page"},
        {"nodir-mm.tif", std::string("MM\0*\0\0\0\0", 8), "it holds no page"},
        {"nopage.dcx", std::string("\xB1\x68\xDE\x3A\0\0\0\0", 8), "it holds no page"},
        {"noframe.gif", std::string("GIF89a\1\0\1\0\0\0\0;", 14), "it holds no frame"},
        {"empty.dcx", "", "the file is empty"},
        {"junk.dcx", std::string(100, 'j'), "it is not a DCX file"},
        {"png.dcx", png, "it is not a DCX file"},
        {"png.tiff", png, "it is not a TIFF file"},
        {"cut.png", png.substr(0, png.size() / 2), "it is cut short"},
        {"missing.png", "", "No such file or directory", true},
        {"folder.gif", "", "Is a directory", false, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = work.file(c.Name);
        if (c.Folder)
            std::filesystem::create_directory(path);
        else if (!c.Missing)
            kxtest::WriteFileBytes(path, c.Bytes);
        const std::string said = "Cannot read \"" + path + "\": " + c.Why;
        TKXBitmap held(3, 2, kx24RGB);
        TKestrixIO io;
        io.SetAttachedKXBitmap(&held);
        try {
            io.LoadFromFile(path);
        } catch (const EFOpenError&) {
        }
        EXPECT_TRUE(io.Aborting);
        EXPECT_EQ(io.GetLoadFailure(), said);
        TKestrixMView view;
        TKestrixMIO* mio = view.GetKestrixMIO();
        try {
            mio->LoadFromFile(path);
        } catch (const EFOpenError&) {
        }
        EXPECT_TRUE(mio->Aborting);
        EXPECT_EQ(mio->GetLoadFailure(), said);
    }
}

// Where the reader stops without a reason of its own, the load gives the plain one, which
// states neither a damaged file nor a kind not read as fact: for content found as the
// format (a PNG whose colour type is 5, a GIF whose codes start at 13 bits, a TIFF directory
// of no entry, a DCX of a junk page, a PPM of a largest value of 0), and for a file that
// starts with the format's mark though content detection does not take it (an icon
// directory of no image, Canon and Sigma camera files of junk after their marks): such a
// file is not called "not a ... file", as the same bytes without their mark are.
TEST(HostileLoadFailures, WhereNoReaderGaveAReasonThePlainOneIsGiven)
{
    TempDir work;
    const std::string junk(200, '\x5A');
    struct TCase {
        const char* Name;
        std::string Bytes;
        const char* Kind;  // as the file's ending names it
        bool Detected;     // content detection takes it as its format
    };
    const TCase cases[] = {
        {"type5.png",
         std::string("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x04\0\0\0\x04\x08\x05\0\0\0\xbb\x44\x31\x90"
                     "\0\0\0\x0bIDAT\x78\x9c\x63\x60\xc0\x04\0\0\x14\0\x01\x7d\xfe\x1e\xee"
                     "\0\0\0\0IEND\xae\x42\x60\x82",
                     68),
         "PNG", true},
        {"code13.gif",
         std::string("GIF89a\2\0\2\0\x80\0\0\0\0\0\xff\xff\xff,\0\0\0\0\2\0\2\0\0\x0d\2\x44\1\0;", 35), "GIF",
         true},
        {"noentry.tif", std::string("MM\0*\0\0\0\x08\0\0\0\0\0\0", 14), "TIF", true},
        {"noimage.ico", std::string("\0\0\1\0\0\0", 6) + std::string(40, '\0'), "ICO", false},
        {"junk.dcx", std::string("\xB1\x68\xDE\x3A\x0c\0\0\0\0\0\0\0", 12) + junk, "DCX", true},
        {"max0.ppm", std::string("P6\n2 2\n0\n") + std::string(12, '\0'), "PPM", true},
        {"junk.crw", std::string("II\x1a\0\0\0HEAPCCDR\x02\0\1\0", 18) + std::string(8, '\0') + junk, "CRW", false},
        {"junk.x3f", "FOVb" + junk, "X3F", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        kxtest::TBytesStream probe(c.Bytes);
        const int id = Kestrixio::KXExtToFileFormat(Kestrixio::KXExtractFileExt(c.Name));
        EXPECT_EQ(Kestrixio::FindStreamFormat(&probe), c.Detected ? id : 0);
        EXPECT_TRUE(Kestrixio::KXHasFormatMark(&probe, id));
        const std::string plain = std::string("it is damaged or a kind of ") + c.Kind + " file that is not read";
        // Without its first byte the file has no mark, and is no file of its kind.
        std::string unmarked = c.Bytes;
        unmarked[0] = '#';
        for (const auto& [bytes, words] :
             {std::pair<std::string, std::string>{c.Bytes, plain},
              {unmarked, std::string("it is not ") + (c.Kind[0] == 'I' || c.Kind[0] == 'X' ? "an " : "a ") + c.Kind +
                             " file"}}) {
            if (c.Detected && bytes != c.Bytes)
                continue;  // the unmarked copy of detected content is another matter
            const std::string path = work.file(c.Name);
            kxtest::WriteFileBytes(path, bytes);
            const std::string said = "Cannot read \"" + path + "\": " + words;
            TKXBitmap held(3, 2, kx24RGB);
            TKestrixIO io;
            io.SetAttachedKXBitmap(&held);
            io.LoadFromFile(path);
            EXPECT_TRUE(io.Aborting);
            EXPECT_EQ(io.GetLoadFailure(), said);
            TKestrixMView view;
            view.GetKestrixMIO()->LoadFromFile(path);
            EXPECT_TRUE(view.GetKestrixMIO()->Aborting);
            EXPECT_EQ(view.GetKestrixMIO()->GetLoadFailure(), said);
        }
    }
}

// A metafile is read from a file only: handed over as a stream or in memory, whether its
// format is named or found, it is refused with that reason and the picture stays.
TEST(HostileLoadFailures, AMetafileInAStreamIsRefusedWithTheReason)
{
    TempDir work;
    kxmeta::MakeFixtures(work);
    for (const auto& [name, id] : {std::pair<const char*, int>{"size400.wmf", ioWMF}, {"ellipse.emf", ioEMF}}) {
        SCOPED_TRACE(name);
        const std::string bytes = kxtest::ReadFileBytes(work.file(name));
        for (const int given : {0, id}) {
            for (const bool memory : {false, true}) {
                const std::unique_ptr<TKXBitmap> held = HeldPicture();
                TKXBitmap picture;
                picture.Assign(held.get());
                TKestrixIO io;
                io.SetAttachedKXBitmap(&picture);
                kxtest::TBytesStream stream(bytes);
                if (memory)
                    io.LoadFromBuffer(bytes.data(), int64_t(bytes.size()), given);
                else if (given)
                    io.LoadFromStreamFormat(&stream, given);
                else
                    io.LoadFromStream(&stream);
                EXPECT_TRUE(io.Aborting);
                EXPECT_EQ(io.GetLoadFailure(), "Cannot read the stream: a metafile is read from a file only");
                EXPECT_TRUE(SamePicture(&picture, held.get()));
            }
        }
        // From its file it is read.
        TKXBitmap picture;
        TKestrixIO io;
        io.SetAttachedKXBitmap(&picture);
        io.LoadFromFile(work.file(name));
        EXPECT_FALSE(io.Aborting) << io.GetLoadFailure();
        EXPECT_GT(picture.GetWidth(), 0);
    }
}

}  // namespace

namespace {

// The rows of Picture that match the RGBA reference Ref (W x H, 4 bytes a pixel) from the
// top, pixels and alpha alike.
int LeadingRowsLike(TKXBitmap& Picture, const std::string& Ref, int W, int H, bool Alpha)
{
    if (Picture.GetWidth() != W || Picture.GetHeight() != H)
        return -1;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            const auto* p = reinterpret_cast<const uint8_t*>(Ref.data()) + (int64_t(y) * W + x) * 4;
            const TRGB c = Picture.GetPixels_kx24RGB(x, y);
            const int a = Picture.GetHasAlphaChannel() ? Picture.GetAlpha(x, y) : 255;
            if (c.r != p[0] || c.g != p[1] || c.b != p[2] || (Alpha && a != p[3]))
                return y;
        }
    return H;
}

}  // namespace

// A TIFF page cut inside its strip keeps the rows it holds, and their alpha, through both
// components, flagged with the reason; the pages before it stay. Pillow writes the files
// (its RGBA page in one uncompressed strip, its three-page RGB file) and gives every page's
// pixels and the offset of its strip.
TEST(HostileLoadFailures, APageCutInItsStripKeepsItsRowsAndAlphaThroughBothComponents)
{
    TempDir work;
    const std::string script = R"(
import sys
from PIL import Image
d = sys.argv[1]
rgba = Image.new('RGBA', (64, 48))
rgba.putdata([(x * 4, y * 5, (x + y) * 2, 40 + x + y) for y in range(48) for x in range(64)])
rgba.save(d + '/rgba.tif')
pages = [Image.new('RGB', (64, 48), (0, 0, 0)) for i in range(3)]
for i, p in enumerate(pages):
    p.putdata([((x * 3 + i * 50) % 256, (y * 5) % 256, i * 80) for y in range(48) for x in range(64)])
pages[0].save(d + '/three.tif', save_all=True, append_images=pages[1:])
im = Image.open(d + '/rgba.tif')
open(d + '/rgba.ref', 'wb').write(im.tobytes())
print(im.tag_v2[273][0], im.tag_v2[279][0])
im = Image.open(d + '/three.tif')
for i in range(3):
    im.seek(i)
    open(d + '/three%d.ref' % i, 'wb').write(im.convert('RGBA').tobytes())
    print(im.tag_v2[273][0], im.tag_v2[279][0])
)";
    kxtest::WriteFileBytes(work.file("make.py"), script);
    std::string offsets;
    ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " " + work.file("make.py") + " " + work.path(), &offsets),
              0);
    std::istringstream in(offsets);
    int64_t rgbaAt = 0, rgbaBytes = 0, at[3] = {}, bytes[3] = {};
    in >> rgbaAt >> rgbaBytes >> at[0] >> bytes[0] >> at[1] >> bytes[1] >> at[2] >> bytes[2];
    ASSERT_EQ(rgbaBytes, 64 * 48 * 4);  // one strip

    struct TCut {
        const char* Name;
        int64_t Size;       // bytes kept
        int Pages;          // pages the many-image component shows
        int Rows;           // whole rows of the cut page
        std::string Ref;    // its pixels
        bool Alpha;
    };
    const std::string whole3 = kxtest::ReadFileBytes(work.file("three.tif"));
    const int64_t cut3 = int64_t(whole3.size()) * 6 / 10;
    const int page = cut3 >= at[2] ? 2 : cut3 >= at[1] ? 1 : 0;
    const TCut cuts[] = {
        {"rgba.tif", 7000, 1, int((7000 - rgbaAt) / (64 * 4)), kxtest::ReadFileBytes(work.file("rgba.ref")), true},
        {"three.tif", cut3, page + 1, int((cut3 - at[page]) / (64 * 3)),
         kxtest::ReadFileBytes(work.file("three" + std::to_string(page) + ".ref")), false},
    };
    for (const TCut& c : cuts) {
        SCOPED_TRACE(c.Name);
        ASSERT_GT(c.Rows, 0);
        ASSERT_LT(c.Rows, 48);
        const std::string path = work.file(std::string("cut-") + c.Name);
        kxtest::WriteFileBytes(path, kxtest::ReadFileBytes(work.file(c.Name)).substr(0, size_t(c.Size)));
        const std::string said = "Cannot read \"" + path + "\": it is cut short";

        if (c.Pages == 1) {  // the one-image component reads the first page
            TKXBitmap picture;
            TKestrixIO io;
            io.SetAttachedKXBitmap(&picture);
            io.LoadFromFile(path);
            EXPECT_TRUE(io.Aborting);
            EXPECT_EQ(io.GetLoadFailure(), said);
            EXPECT_EQ(LeadingRowsLike(picture, c.Ref, 64, 48, c.Alpha), c.Rows);
        }
        for (const bool auto_ : {false, true}) {
            TKestrixMView view;
            TKestrixMIO* mio = view.GetKestrixMIO();
            if (auto_)
                mio->LoadFromFileAuto(path);
            else
                mio->LoadFromFile(path);
            EXPECT_TRUE(mio->Aborting);
            EXPECT_EQ(mio->GetLoadFailure(), said);
            ASSERT_EQ(view.GetImageCount(), c.Pages);
            for (int i = 0; i + 1 < c.Pages; ++i) {
                TKXBitmap whole;
                view.CopyToKXBitmap(i, &whole);
                EXPECT_EQ(LeadingRowsLike(whole, kxtest::ReadFileBytes(work.file("three" + std::to_string(i) + ".ref")),
                                          64, 48, false),
                          48);
            }
            TKXBitmap last;
            view.CopyToKXBitmap(c.Pages - 1, &last);
            EXPECT_EQ(LeadingRowsLike(last, c.Ref, 64, 48, c.Alpha), c.Rows);
        }
    }
}

namespace {

// A file's bytes whose reads past Limit raise, as a stream over a device that fails.
class TFailingStream : public TMemoryStream {
public:
    TFailingStream(const std::string& Bytes, int64_t Limit) : FLimit(Limit)
    {
        WriteBuffer(Bytes.data(), int64_t(Bytes.size()));
        SetPosition(0);
    }
    int64_t Read(void* Buffer, int64_t Count) override
    {
        if (GetPosition() + Count > FLimit)
            throw EReadError("the device failed");
        return TMemoryStream::Read(Buffer, Count);
    }

private:
    int64_t FLimit;
};

}  // namespace

// An error a reader raises while a many-image load reads a frame is the load's reason, not
// a save's failure.
TEST(HostileLoadFailures, AnErrorRaisedInAManyImageLoadIsItsReason)
{
    TempDir work;
    for (const char* name : {"a.gif", "a.ico", "a.dcx"}) {
        SCOPED_TRACE(name);
        const std::string bytes = kxiotest::SavedBytes(work, name, 40, 30);
        TFailingStream stream(bytes, int64_t(bytes.size()) - 10);
        TKestrixMView view;
        TKestrixMIO* mio = view.GetKestrixMIO();
        const std::string ext = std::string(name).substr(2);
        try {
            if (ext == "gif")
                mio->LoadFromStreamGIF(&stream);
            else if (ext == "ico")
                mio->LoadFromStreamICO(&stream);
            else
                mio->LoadFromStreamDCX(&stream);
        } catch (const EReadError& e) {
            ADD_FAILURE() << "raised " << e.what();
        }
        EXPECT_TRUE(mio->Aborting);
        EXPECT_EQ(mio->GetSaveFailure(), "");
        EXPECT_NE(mio->GetLoadFailure(), "");
    }
}

// The many-image component reads a file whose name has no ending it knows as the format its
// caller names: the picture when whole, the reader's own reason when not, never the media
// reader's.
TEST(HostileLoadFailures, AManyImageLoadOfANamedFormatReadsAFileWithNoEnding)
{
    TempDir work;
    const std::string png = kxiotest::SavedBytes(work, "whole.png", 5, 4);
    for (const char* name : {"photo", "photo.bak"}) {
        SCOPED_TRACE(name);
        const std::string path = work.file(name);
        kxtest::WriteFileBytes(path, png);
        TKestrixMView view;
        TKestrixMIO* mio = view.GetKestrixMIO();
        mio->LoadFromFileFormat(path, ioPNG);
        EXPECT_FALSE(mio->Aborting) << mio->GetLoadFailure();
        ASSERT_EQ(view.GetImageCount(), 1);
        TKXBitmap got;
        view.CopyToKXBitmap(0, &got);
        EXPECT_EQ(got.GetWidth(), 5);

        kxtest::WriteFileBytes(path, png.substr(0, 20));
        TKestrixMView other;
        other.GetKestrixMIO()->LoadFromFileFormat(path, ioPNG);
        EXPECT_TRUE(other.GetKestrixMIO()->Aborting);
        const std::string why = other.GetKestrixMIO()->GetLoadFailure();
        EXPECT_EQ(why.find("media"), std::string::npos) << why;
        EXPECT_EQ(why.rfind("Cannot read \"" + path + "\": ", 0), 0u) << why;
    }
}

namespace {

// The words after 'Cannot read "<file>": ' that every entry point gives for the file of each
// line "<name><TAB><words>" of Manifest (names relative to its folder).
std::vector<std::pair<std::string, std::string>> ReadManifest(const std::string& Manifest)
{
    std::vector<std::pair<std::string, std::string>> r;
    std::istringstream in(kxtest::ReadFileBytes(Manifest));
    std::string line;
    while (std::getline(in, line)) {
        const size_t tab = line.find('\t');
        if (tab != std::string::npos)
            r.emplace_back(line.substr(0, tab), line.substr(tab + 1));
    }
    return r;
}

// The words of a manifest line for a whole file, which loads clear.
const std::string kWhole = "-";

// The registry row (or AVI) a file's ending names.
int RowOfName(const std::string& Name)
{
    const std::string ext = Name.substr(Name.rfind('.'));
    if (ext == ".avi")
        return ioAVI;
    const PKXFileFormatInfo row = Kestrixio::KXFileFormatGetInfo2(ext);
    return row ? row->FormatId : 0;
}

}  // namespace

// What each reader says of a file it cannot read whole, word for word, through every entry
// point of both components: a file cut inside its data, in its header or before the directory
// its header points to says it is cut short; a header over the pixel limit says so with the
// size; each kind of TIFF the README refuses says what it is; a whole file beside them ("-"
// for its words) loads clear. Files from outside tools
// (failed_loads.py, and tiff_refused.py for the TIFF kinds) and the metafile, cursor and AVI
// files of our own fixtures and writer.
TEST(HostileLoadFailures, EveryReaderSaysWhatItFoundThroughEveryEntryPoint)
{
    TempDir work;
    ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " " + kxtest::BesideSource(__FILE__, "failed_loads.py") +
                                 " " + work.file("made")),
              0);
    ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " " +
                                 kxtest::BesideSource(__FILE__, "../codecs/tiff/tiff_refused.py") + " " +
                                 work.file("kinds")),
              0);
    std::vector<std::pair<std::string, std::string>> files;  // path, words
    for (const auto& [name, words] : ReadManifest(work.file("made/manifest.txt")))
        files.emplace_back(work.file("made/" + name), words);
    // The TIFF kinds: "<name> flag <words>" for a kind refused, "<name> read" for one read.
    {
        std::istringstream in(kxtest::ReadFileBytes(work.file("kinds/manifest.txt")));
        std::string line;
        int refused = 0;
        while (std::getline(in, line)) {
            const size_t a = line.find(' '), b = line.find(' ', a + 1);
            if (a == std::string::npos || line.compare(a + 1, 4, "flag") != 0)
                continue;
            ++refused;
            files.emplace_back(work.file("kinds/" + line.substr(0, a) + ".tif"),
                               b == std::string::npos ? "" : line.substr(b + 1));
        }
        EXPECT_GE(refused, 27);
    }
    kxmeta::MakeFixtures(work);
    const std::string cut = "it is cut short";
    for (const char* name : {"size400.wmf", "ellipse.emf"}) {
        const std::string bytes = kxtest::ReadFileBytes(work.file(name));
        kxtest::WriteFileBytes(work.file(std::string("cut-") + name), bytes.substr(0, bytes.size() * 6 / 10));
        files.emplace_back(work.file(std::string("cut-") + name), cut);
    }
    for (const TRow& row : {TRow{"cur", ioCUR}, TRow{"avi", ioAVI}}) {
        const std::string bytes = Sample(work, row);
        ASSERT_GT(bytes.size(), 40u);
        kxtest::WriteFileBytes(work.file("header." + row.Ext), bytes.substr(0, 12));
        files.emplace_back(work.file("header." + row.Ext), cut);
        if (row.Id == ioAVI) {  // the RIFF header cut before its form type
            kxtest::WriteFileBytes(work.file("riff.avi"), bytes.substr(0, 8));
            files.emplace_back(work.file("riff.avi"), cut);
        }
    }

    std::vector<std::string> faults;
    // Every reader the registry lists has a file cut in its data, in its header or before its
    // directory in the table: a reader added without one fails here, named.
    for (const TRow& row : Rows()) {
        const bool covered = std::any_of(files.begin(), files.end(), [&](const auto& f) {
            return RowOfName(f.first) == row.Id && f.second == cut;
        });
        if (!covered)
            faults.push_back("." + row.Ext + ": no file of the reader is cut short in the table");
    }
    int runs = 0;
    const std::unique_ptr<TKXBitmap> held = HeldPicture();
    for (const auto& [path, words] : files) {
        const std::string name = path.substr(path.rfind('/') + 1);
        const TRow row{name.substr(name.rfind('.') + 1), RowOfName(name)};
        if (words.empty()) {
            faults.push_back(name + ": the maker gives no words");
            continue;
        }
        for (const TEntryInfo& e : kEntries) {
            // A camera file is a TIFF file to the entry points that go by content.
            if (row.Id == ioRAW && ByContent(e.Entry, row))
                continue;
            ++runs;
            const std::string bytes = kxtest::ReadFileBytes(path);
            if (words == kWhole) {
                // A whole file beside its cuts: it loads clear, the picture at its size.
                const TResult r = RunOne(e.Entry, row, path, bytes, held.get(), 64);
                if (r.Aborting || r.Raised || !r.Why.empty() || !r.Loaded)
                    faults.push_back(name + ", " + e.Name + ": did not load clear (" +
                                     (r.Raised ? "raised " + r.Raise : r.Why) + ")");
                continue;
            }
            // A file cut inside its data keeps the rows it holds: the picture comes in at its
            // size (64 x 48, the icon 32 x 32), flagged. A camera file cut inside its sensor
            // data keeps its picture at its whole size (the NEF's 318 x 238): the rows before
            // the cut, and black rows after them.
            const bool rows = name.rfind("data.", 0) == 0;
            const TResult r = RunOne(e.Entry, row, path, bytes, held.get(),
                                     row.Id == ioICO ? 32 : row.Id == ioRAW ? 318 : 64);
            const bool metafile = row.Id == ioWMF || row.Id == ioEMF;
            std::string said = e.Named ? "Cannot read \"" + path + "\": " + words : "Cannot read the stream: " + words;
            if (!e.Named && metafile)
                said = "Cannot read the stream: a metafile is read from a file only";
            else if (row.Id == ioAVI && (e.Entry == TEntry::FileFormat || e.Entry == TEntry::StreamFormat ||
                                         e.Entry == TEntry::BufferFormat))
                said = (e.Named ? "Cannot read \"" + path + "\": " : std::string("Cannot read the stream: ")) +
                       "no reader for format 15";  // AVI has no registry row for an id to name
            else if (!e.Named && row.Id == ioAVI && name != "riff.avi")  // eight bytes tell no AVI
                said = "Cannot read the stream: an AVI file is read from a file only";
            else if (!e.Named && ByContent(e.Entry, row) && (row.Id == ioWBMP || name == "riff.avi"))
                said = "Cannot read the stream: its format cannot be told from its content";
            std::string wrong;
            if (!r.Aborting)
                wrong += " the flag clear;";
            // A damaged metafile raises out of the one-image component's file loads, flagged.
            if (r.Raised && !(metafile && e.Named && e.Entry < TEntry::MFile))
                wrong += " raised " + r.Raise + ";";
            if (r.Why != said)
                wrong += " said \"" + r.Why + "\";";
            if (rows && !r.Loaded && !(!e.Named && (metafile || row.Id == ioAVI)) &&
                !(row.Id == ioWBMP && !e.Named && ByContent(e.Entry, row)))
                wrong += " the rows read not kept;";
            if (!wrong.empty())
                faults.push_back(name + ", " + e.Name + ":" + wrong.substr(0, wrong.size() - 1));
        }
    }
    std::string list;
    for (size_t i = 0; i < faults.size() && i < 200; ++i)
        list += "\n  " + faults[i];
    EXPECT_TRUE(faults.empty()) << faults.size() << " of " << runs << " loads:" << list;
}

// With AutoAdjustDPI, a page cut short is kept at the adjusted size of the whole pages: a
// three-page TIFF of 100 x 200 dots per inch, cut inside its last page.
TEST(HostileLoadFailures, APageCutShortIsAdjustedToItsResolutionAsTheWholeOnesAre)
{
    TempDir work;
    ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " -c \"from PIL import Image\n"
                                 "pages = [Image.new('RGB', (40, 30), (60 * i, 90, 30)) for i in range(3)]\n"
                                 "pages[0].save('" + work.file("dpi.tif") + "', save_all=True, "
                                 "append_images=pages[1:], dpi=(100, 200))\""),
              0);
    const std::string whole = kxtest::ReadFileBytes(work.file("dpi.tif"));
    kxtest::WriteFileBytes(work.file("cut.tif"), whole.substr(0, whole.size() - whole.size() / 6));
    TKestrixMView view;
    TKestrixMIO* mio = view.GetKestrixMIO();
    mio->AutoAdjustDPI = true;
    mio->LoadFromFile(work.file("cut.tif"));
    EXPECT_TRUE(mio->Aborting);
    ASSERT_EQ(view.GetImageCount(), 3);
    TKXBitmap first, last;
    view.CopyToKXBitmap(0, &first);
    view.CopyToKXBitmap(2, &last);
    EXPECT_NE(first.GetWidth() * 30, first.GetHeight() * 40);  // the pixels were made square
    EXPECT_EQ(last.GetWidth(), first.GetWidth());
    EXPECT_EQ(last.GetHeight(), first.GetHeight());
}
