// GIF LZW: both encoders and the decoder against Pillow, both ways, and the code-stream
// rules (minimum code size, full tables, interlace order, stream positions).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "codecs/lzw/giflzw.h"
#include "giflzw_support.h"
#include "test_support.h"

using namespace gifltest;

namespace {

using TCompFn = void (*)(TStream*, int, int, bool, const uint8_t*, int);

std::string Encode(TCompFn Fn, const std::vector<uint8_t>& Pixels, int w, int h, bool Interlaced, int Bits)
{
    TMemoryStream s;
    Fn(&s, h, w, Interlaced, Pixels.data(), Bits);
    return StreamBytes(s);
}

// Decodes a code stream; Ok tells whether the stream moved (success).
std::vector<uint8_t> Decode(const std::string& Code, int w, int h, bool Interlaced, bool* Ok = nullptr,
                            int64_t* EndPos = nullptr)
{
    TMemoryStream s;
    Load(s, Code);
    std::vector<uint8_t> out(static_cast<size_t>(w) * static_cast<size_t>(h), 0xEE);
    Giflzw::GIFLZWDecompress(&s, h, w, Interlaced, out.data());
    if (Ok)
        *Ok = s.GetPosition() != 0;
    if (EndPos)
        *EndPos = s.GetPosition();
    return out;
}

std::string AsString(const std::vector<uint8_t>& v)
{
    return std::string(v.begin(), v.end());
}

// Pillow's indices for every "<name>.gif" in Dir, written as "<name>.raw".
void PillowDecodeAll(const std::string& Dir)
{
    const std::string script =
        "import glob,sys\n"
        "from PIL import Image\n"
        "for f in glob.glob(sys.argv[1]+'*.gif'):\n"
        "    im=Image.open(f)\n"
        "    assert im.mode=='P', (f, im.mode)\n"
        "    open(f[:-4]+'.raw','wb').write(im.tobytes())\n";
    kxtest::WriteFileBytes(Dir + "decode.py", script);
    std::string out;
    ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " " + Dir + "decode.py " + Dir + " 2>&1", &out), 0)
        << out;
}

struct Case {
    int w, h;
};

}  // namespace

// Every bit depth, four sizes, plain and interlaced, through both encoders: our decoder
// and Pillow give back the source indices.
TEST(GifLzwInterop, BothEncodersAgainstPillow)
{
    kxtest::TempDir dir;
    const Case sizes[] = {{1, 1}, {5, 3}, {1000, 1}, {512, 512}};
    const TCompFn encoders[] = {Giflzw::GIFLZWCompress, Giflzw::GIFNONLZWCompress};
    struct Item {
        std::string name;
        std::vector<uint8_t> src;
    };
    std::vector<Item> items;
    for (int bits = 1; bits <= 8; ++bits)
        for (const Case& c : sizes)
            for (bool inter : {false, true})
                for (int e = 0; e < 2; ++e) {
                    // Noise, except for a run-heavy picture that exercises the run coder's tables.
                    std::vector<uint8_t> src = Noise(c.w, c.h, bits, bits * 100 + c.w + e);
                    if (e == 1 && c.w == 512)
                        for (size_t i = 0; i < src.size(); ++i)
                            src[i] = static_cast<uint8_t>(((i / 37) % 3 + (i / 5000)) & ((1 << bits) - 1));
                    const std::string code = Encode(encoders[e], src, c.w, c.h, inter, bits);
                    ASSERT_EQ(code[0], static_cast<char>(std::max(bits, 2)));
                    const std::string name = "b" + std::to_string(bits) + "_" + std::to_string(c.w) + "x" +
                                             std::to_string(c.h) + (inter ? "i" : "p") + std::to_string(e);
                    bool ok = false;
                    int64_t end = 0;
                    EXPECT_EQ(AsString(Decode(code, c.w, c.h, inter, &ok, &end)), AsString(src)) << name;
                    EXPECT_EQ(end, static_cast<int64_t>(code.size())) << name;
                    kxtest::WriteFileBytes(dir.file(name + ".gif"), WrapGif(c.w, c.h, inter, code));
                    items.push_back({name, src});
                }
    PillowDecodeAll(dir.path());
    for (const Item& it : items)
        EXPECT_EQ(kxtest::ReadFileBytes(dir.file(it.name + ".raw")), AsString(it.src)) << it.name;
}

// GIFs written by Pillow's own encoder (256-colour noise fills the table and clears, so a
// match shows each clear started the table again).
TEST(GifLzwInterop, DecodesPillowWrittenGifs)
{
    kxtest::TempDir dir;
    const std::string script =
        "import random,sys\n"
        "from PIL import Image\n"
        "d=sys.argv[1]\n"
        "random.seed(5)\n"
        "pal=[]\n"
        "for i in range(256): pal+=[i,(i*3+17)&255,255-i]\n"
        "def save(name,w,h,data,inter):\n"
        "    im=Image.frombytes('P',(w,h),bytes(data)); im.putpalette(pal)\n"
        "    im.save(d+name+'.gif',interlace=inter,optimize=False)\n"
        "    open(d+name+'.raw','wb').write(Image.open(d+name+'.gif').tobytes())\n"
        "for inter in (0,1):\n"
        "    save('noise512_%d'%inter,512,512,[random.randrange(256) for _ in range(512*512)],inter)\n"
        "    save('noise1000_%d'%inter,1000,1,[random.randrange(256) for _ in range(1000)],inter)\n"
        "    save('small_%d'%inter,5,3,[random.randrange(256) for _ in range(15)],inter)\n"
        "    save('photo_%d'%inter,320,240,[((x*x+y*3)//50)&255 for y in range(240) for x in range(320)],inter)\n"
        "    save('two_%d'%inter,300,200,[((x//7+y//5)&1)*200 for y in range(200) for x in range(300)],inter)\n";
    kxtest::WriteFileBytes(dir.file("make.py"), script);
    std::string out;
    ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " " + dir.file("make.py") + " " + dir.path() +
                                     " 2>&1",
                                 &out),
              0)
        << out;
    for (const char* base : {"noise512", "noise1000", "small", "photo", "two"})
        for (int inter = 0; inter < 2; ++inter) {
            const std::string name = std::string(base) + "_" + std::to_string(inter);
            const std::string gif = kxtest::ReadFileBytes(dir.file(name + ".gif"));
            const TGifFrame f = FindFirstFrame(gif);
            ASSERT_TRUE(f.Found) << name;
            bool ok = false;
            const auto px = Decode(gif.substr(f.Offset), f.Width, f.Height, f.Interlaced, &ok);
            EXPECT_TRUE(ok) << name;
            EXPECT_EQ(AsString(px), kxtest::ReadFileBytes(dir.file(name + ".raw"))) << name;
        }
}

// GIFs written by giflib (through gifbuild): ours and Pillow give the source indices, the
// 256-colour noise filling the table and clearing many times.
TEST(GifLzwInterop, DecodesGiflibWrittenGifs)
{
    if (kxtest::RunCommand("command -v gifbuild >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "gifbuild is not installed";
    kxtest::TempDir dir;
    struct TGiflibCase {
        int bits, w, h;
        bool interlaced;
    };
    const TGiflibCase cases[] = {{1, 37, 11, false}, {2, 5, 3, true},     {4, 100, 30, true},
                                 {8, 1000, 1, false}, {8, 512, 512, false}, {8, 512, 512, true}};
    struct Item {
        std::string name;
        std::vector<uint8_t> src;
        TGiflibCase c;
    };
    std::vector<Item> items;
    for (const TGiflibCase& c : cases) {
        Item it{"g" + std::to_string(c.bits) + "_" + std::to_string(c.w) + "x" + std::to_string(c.h) +
                    (c.interlaced ? "i" : "p"),
                Noise(c.w, c.h, c.bits, static_cast<uint32_t>(c.w + c.bits)), c};
        // gifbuild's text form: a colour map that is not grey, then the indices in hex.
        std::string t = "screen width " + std::to_string(c.w) + "\nscreen height " + std::to_string(c.h) +
                        "\nscreen colors " + std::to_string(1 << c.bits) + "\nscreen background 0\npixel aspect byte 0\n\n"
                        "screen map\n";
        for (int i = 0; i < (1 << c.bits); ++i)
            t += "\trgb " + std::to_string(i) + " " + std::to_string((i * 3 + 17) & 0xFF) + " " +
                 std::to_string(255 - i) + " is " + std::to_string(i) + "\n";
        t += "end\n\nimage # 1\nimage left 0\nimage top 0\n";
        if (c.interlaced)
            t += "image interlaced\n";
        t += "image bits " + std::to_string(c.w) + " by " + std::to_string(c.h) + " hex\n";
        static const char* kHex = "0123456789abcdef";
        for (int y = 0; y < c.h; ++y) {
            for (int x = 0; x < c.w; ++x) {
                const uint8_t v = it.src[static_cast<size_t>(y) * c.w + x];
                t += kHex[v >> 4];
                t += kHex[v & 15];
            }
            t += '\n';
        }
        kxtest::WriteFileBytes(dir.file(it.name + ".txt"), t);
        std::string out;
        ASSERT_EQ(kxtest::RunCommand("gifbuild " + dir.file(it.name + ".txt") + " > " + dir.file(it.name + ".gif") +
                                         " 2>" + dir.file(it.name + ".err"),
                                     &out),
                  0)
            << it.name << ": " << kxtest::ReadFileBytes(dir.file(it.name + ".err"));
        items.push_back(std::move(it));
    }
    PillowDecodeAll(dir.path());
    for (const Item& it : items) {
        SCOPED_TRACE(it.name);
        const std::string gif = kxtest::ReadFileBytes(dir.file(it.name + ".gif"));
        const TGifFrame f = FindFirstFrame(gif);
        ASSERT_TRUE(f.Found);
        ASSERT_EQ(f.Interlaced, it.c.interlaced);
        EXPECT_EQ(static_cast<uint8_t>(gif[f.Offset]), std::max(it.c.bits, 2));
        bool ok = false;
        const auto px = Decode(gif.substr(f.Offset), f.Width, f.Height, f.Interlaced, &ok);
        EXPECT_TRUE(ok);
        const std::string pillow = kxtest::ReadFileBytes(dir.file(it.name + ".raw"));
        EXPECT_EQ(AsString(px), pillow);
        EXPECT_EQ(pillow, AsString(it.src));
    }
}

TEST(GifLzw, OneBitImagesUseCodeSizeTwo)
{
    const auto src = Noise(17, 9, 1, 3);
    for (TCompFn fn : {Giflzw::GIFLZWCompress, Giflzw::GIFNONLZWCompress})
        for (int bits : {1, 0, -5}) {
            const std::string code = Encode(fn, src, 17, 9, false, bits);
            EXPECT_EQ(code[0], 2);
            EXPECT_EQ(Decode(code, 17, 9, false), src);
        }
}

// Rows of an interlaced 5-row image are stored in the order 0, 4, 2, 1, 3.
TEST(GifLzwInterop, InterlacedRowOrder)
{
    const int w = 6, h = 5;
    std::vector<uint8_t> src(w * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            src[y * w + x] = static_cast<uint8_t>(y * 10 + x);
    for (TCompFn fn : {Giflzw::GIFLZWCompress, Giflzw::GIFNONLZWCompress}) {
        const std::string code = Encode(fn, src, w, h, true, 8);
        const auto stored = Decode(code, w, h, false);
        const int order[] = {0, 4, 2, 1, 3};
        for (int k = 0; k < h; ++k)
            EXPECT_EQ(std::memcmp(&stored[k * w], &src[order[k] * w], w), 0) << k;
        EXPECT_EQ(Decode(code, w, h, true), src);
    }
    // Pillow reads each interlaced stream as the plain copy of the image.
    kxtest::TempDir dir;
    for (int e = 0; e < 2; ++e) {
        const TCompFn fn = e == 0 ? Giflzw::GIFLZWCompress : Giflzw::GIFNONLZWCompress;
        kxtest::WriteFileBytes(dir.file("inter" + std::to_string(e) + ".gif"),
                               WrapGif(w, h, true, Encode(fn, src, w, h, true, 8)));
        kxtest::WriteFileBytes(dir.file("plain" + std::to_string(e) + ".gif"),
                               WrapGif(w, h, false, Encode(fn, src, w, h, false, 8)));
    }
    PillowDecodeAll(dir.path());
    for (int e = 0; e < 2; ++e) {
        const std::string plain = kxtest::ReadFileBytes(dir.file("plain" + std::to_string(e) + ".raw"));
        EXPECT_EQ(plain, AsString(src));
        EXPECT_EQ(kxtest::ReadFileBytes(dir.file("inter" + std::to_string(e) + ".raw")), plain);
    }
}

TEST(GifLzwInterop, RunLengthCoderShrinksUniformImages)
{
    const std::vector<uint8_t> flat(640 * 480, 7);
    const std::string code = Encode(Giflzw::GIFNONLZWCompress, flat, 640, 480, false, 8);
    EXPECT_LT(code.size(), 30720u);
    EXPECT_EQ(Decode(code, 640, 480, false), flat);
    // Long runs of changing pixels and single pixels between them, at a small code size.
    std::vector<uint8_t> runs(640 * 480);
    for (size_t i = 0; i < runs.size(); ++i)
        runs[i] = static_cast<uint8_t>((i / (1 + (i % 7) * 300)) % 4);
    const std::string runCode = Encode(Giflzw::GIFNONLZWCompress, runs, 640, 480, false, 2);
    EXPECT_EQ(Decode(runCode, 640, 480, false), runs);
    // Pillow reads both as well.
    kxtest::TempDir dir;
    kxtest::WriteFileBytes(dir.file("flat.gif"), WrapGif(640, 480, false, code));
    kxtest::WriteFileBytes(dir.file("runs.gif"), WrapGif(640, 480, false, runCode));
    PillowDecodeAll(dir.path());
    EXPECT_EQ(kxtest::ReadFileBytes(dir.file("flat.raw")), AsString(flat));
    EXPECT_EQ(kxtest::ReadFileBytes(dir.file("runs.raw")), AsString(runs));
}

// A code stream whose table fills: a clear restarts it, an end is accepted, and other codes
// go on at 12 bits with the table as it is (deferred clear) until a clear still resets it.
TEST(GifLzw, FullTable)
{
    for (int tail : {0, 1, 2}) {
        TCodeBuilder b;
        b.Code(256, 9);
        int width = 9, next = 258;
        std::vector<uint8_t> expect;
        b.Code(1, width);  // the first code after a clear adds nothing
        expect.push_back(1);
        while (next < 4096) {
            const int lit = next & 0xFF;
            b.Code(lit, width);
            expect.push_back(static_cast<uint8_t>(lit));
            if (++next >= (1 << width) && width < 12)
                ++width;
        }
        ASSERT_EQ(width, 12);
        if (tail == 0) {
            b.Code(256, 12);  // clear, then a literal at 9 bits
            b.Code(9, 9);
            expect.push_back(9);
            b.Code(257, 9);
        } else if (tail == 1) {
            b.Code(257, 12);
        } else {
            // Entry k holds the literals of steps k - 1 and k: 4095 is 254 255.
            b.Code(5, 12);
            b.Code(4095, 12);
            b.Code(300, 12);
            for (int v : {5, 254, 255, 299 & 0xFF, 300 & 0xFF})
                expect.push_back(static_cast<uint8_t>(v));
            b.Code(256, 12);  // a clear still starts again at 9 bits
            b.Code(7, 9);
            b.Code(258, 9);   // the entry the next code defines: 7 7
            for (int v : {7, 7, 7})
                expect.push_back(static_cast<uint8_t>(v));
            b.Code(257, 9);
        }
        const std::string code = b.Finish(8);
        const int w = static_cast<int>(expect.size());
        bool ok = false;
        int64_t end = 0;
        const auto px = Decode(code, w, 1, false, &ok, &end);
        EXPECT_TRUE(ok) << tail;
        EXPECT_EQ(end, static_cast<int64_t>(code.size())) << tail;
        EXPECT_EQ(px, expect) << tail;
    }
}

// Code streams from the tests' own dictionary coder at every minimum code size giflib
// reads (0 to 8; below 2 the width grows after the first code), clearing when the table is
// full or going on without a clear: our decoder and giflib's give the source pixels, and
// Pillow too where it reads the size (2 and above).
TEST(GifLzwInterop, CodeSizesAndDeferredClearsAsGiflibAndPillowReadThem)
{
    if (kxtest::RunCommand("command -v gif2rgb >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "gif2rgb is not installed";
    kxtest::TempDir dir;
    struct TCase {
        int m;
        bool clearWhenFull;
    };
    const TCase cases[] = {{0, true}, {1, true}, {1, false}, {2, false}, {4, true}, {4, false}, {8, false}};
    const int w = 211, h = 397;
    struct Item {
        std::string name;
        std::vector<uint8_t> src;
        bool pillow;
    };
    std::vector<Item> items;
    for (const TCase& c : cases) {
        const std::string name = "gif_code_size_" + std::to_string(c.m) + (c.clearWhenFull ? "" : "_deferred_clear");
        SCOPED_TRACE(name);
        const std::vector<uint8_t> src = Noise(w, h, c.m, static_cast<uint32_t>(c.m * 3 + c.clearWhenFull));
        int whileFull = 0;
        const std::string code = ReferenceCodeStream(src, c.m, c.clearWhenFull, &whileFull);
        if (!c.clearWhenFull && c.m > 0) {
            EXPECT_GT(whileFull, 500) << whileFull;  // the table fills and stays full
        }
        bool ok = false;
        EXPECT_EQ(AsString(Decode(code, w, h, false, &ok)), AsString(src));
        EXPECT_TRUE(ok);
        const std::string gif = dir.file(name + ".gif");
        kxtest::WriteFileBytes(gif, WrapGif(w, h, false, code));
        // giflib: the colours of the indices (WrapGif's table).
        std::string err;
        ASSERT_EQ(kxtest::RunCommand("gif2rgb -1 -o " + dir.file(name + ".rgb") + " " + gif + " 2>&1", &err), 0) << err;
        std::string rgb;
        for (const uint8_t v : src) {
            rgb += static_cast<char>(v);
            rgb += static_cast<char>((v * 3 + 17) & 0xFF);
            rgb += static_cast<char>(255 - v);
        }
        EXPECT_EQ(kxtest::ReadFileBytes(dir.file(name + ".rgb")), rgb);
        items.push_back({name, src, c.m >= 2});
    }
    // Pillow reads every file in the folder: only those it can.
    kxtest::TempDir pil;
    for (const Item& it : items)
        if (it.pillow)
            kxtest::WriteFileBytes(pil.file(it.name + ".gif"), kxtest::ReadFileBytes(dir.file(it.name + ".gif")));
    PillowDecodeAll(pil.path());
    for (const Item& it : items)
        if (it.pillow) {
            EXPECT_EQ(kxtest::ReadFileBytes(pil.file(it.name + ".raw")), AsString(it.src)) << it.name;
        }
}

TEST(GifLzw, StreamPositionsAndStartsWithoutClear)
{
    // No clear code at the start: tables as after a clear. Trailing bytes stay unread.
    TCodeBuilder b;
    b.Code(3, 3);
    b.Code(6, 3);  // the new entry: 3 3
    b.Code(1, 3);  // adds entry 7: the table reaches 8 codes and widens
    b.Code(5, 4);
    const std::string code = b.Finish(2) + "XYZ";
    bool ok = false;
    int64_t end = 0;
    EXPECT_EQ(Decode(code, 4, 1, false, &ok, &end), (std::vector<uint8_t>{3, 3, 3, 1}));
    EXPECT_EQ(end, static_cast<int64_t>(code.size()) - 3);

    // A stream ending after its sub-blocks without a terminator still decodes.
    TCodeBuilder c;
    c.Code(4, 3);
    c.Code(2, 3);
    c.Code(5, 3);
    const std::string unterminated = c.Finish(2, false);
    EXPECT_EQ(Decode(unterminated, 1, 1, false, &ok, &end), std::vector<uint8_t>{2});
    EXPECT_EQ(end, static_cast<int64_t>(unterminated.size()));

    // No data at all: nothing decoded, the stream after the terminator.
    std::vector<uint8_t> px(4, 9);
    TMemoryStream s;
    Load(s, std::string("\x08\x00", 2));
    Giflzw::GIFLZWDecompress(&s, 2, 2, false, px.data());
    EXPECT_EQ(s.GetPosition(), 2);
    EXPECT_EQ(px, std::vector<uint8_t>(4, 9));
}

TEST(GifLzw, ZeroPixelImagesGiveValidStreams)
{
    for (TCompFn fn : {Giflzw::GIFLZWCompress, Giflzw::GIFNONLZWCompress}) {
        TMemoryStream s;
        fn(&s, 0, 10, false, nullptr, 8);
        const std::string code = StreamBytes(s);
        bool ok = false;
        Decode(code, 0, 0, false, &ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(code.back(), '\0');
    }
}

TEST(GifLzw, HooksAreInstalled)
{
    Giflzw::InstallGIFLZWHooks();
    EXPECT_EQ(Kestrixio::DefGIF_LZWDECOMPFUNC, &Giflzw::GIFLZWDecompress);
    EXPECT_EQ(Kestrixio::DefGIF_LZWCOMPFUNC, &Giflzw::GIFLZWCompress);
}
