// The morph driver: frame counts, the end frames (a target of another size stretched), the
// warped first blend, the blend weights against Pillow, failed checks, a long symmetric
// sequence kept in the view's temporary file, every item against the plain transcription
// on any number of processors, peak memory against the frame count, and builds refused or
// failing part way.
#include <gtest/gtest.h>

#include <QImage>

#include <dirent.h>
#include <sched.h>
#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "bench/peak_memory.h"
#include "bench/warp_reference.h"
#include "core/bitmap.h"
#include "platform/exceptions.h"
#include "proc/field_warp.h"
#include "proc/resample.h"
#include "test_support.h"
#include "view/kestrixmview.h"
#include "view/kestrixvect.h"

namespace {

void Noise(TKXBitmap* B, int W, int H, uint32_t Seed)
{
    B->Allocate(W, H, kx24RGB);
    uint32_t s = Seed * 2654435761u + 1;
    for (int y = 0; y < H; ++y) {
        uint8_t* row = B->GetScanLine(y);
        for (int i = 0; i < W * 3; ++i) {
            s = s * 1664525u + 1013904223u;
            row[i] = static_cast<uint8_t>(s >> 24);
        }
    }
}

void AddLine(TKestrixVect& V, int x1, int y1, int x2, int y2, TKXVObjectKind Kind = kxkLINE)
{
    const int h = V.AddNewObject();
    V.SetObjKind(h, Kind);
    V.SetObjRect(h, TRect{x1, y1, x2, y2});
}

// A vector view holding a copy of Image and the given lines.
std::unique_ptr<TKestrixVect> MakeVect(TKXBitmap* Image, const std::vector<TKXLine>& Lines)
{
    auto v = std::make_unique<TKestrixVect>();
    v->GetKXBitmap()->Assign(Image);
    v->Update();
    for (const TKXLine& l : Lines)
        AddLine(*v, l.sx, l.sy, l.ex, l.ey);
    return v;
}

bool Same(TKXBitmap* A, TKXBitmap* B)
{
    if (A->GetWidth() != B->GetWidth() || A->GetHeight() != B->GetHeight() ||
        A->GetPixelFormat() != B->GetPixelFormat())
        return false;
    for (int y = 0; y < A->GetHeight(); ++y)
        if (std::memcmp(A->GetScanLine(y), B->GetScanLine(y), size_t(A->GetWidth()) * 3) != 0)
            return false;
    return true;
}

std::unique_ptr<TKXBitmap> Item(TKestrixMView& M, int Index)
{
    auto b = std::make_unique<TKXBitmap>();
    M.CopyToKXBitmap(Index, b.get());
    return b;
}

bool SavePng(TKXBitmap* B, const std::string& Path)
{
    QImage q(B->GetWidth(), B->GetHeight(), QImage::Format_RGB888);
    for (int y = 0; y < B->GetHeight(); ++y) {
        const uint8_t* s = B->GetScanLine(y);
        uint8_t* d = q.scanLine(y);
        for (int x = 0; x < B->GetWidth(); ++x) {
            d[x * 3 + 0] = s[x * 3 + 2];
            d[x * 3 + 1] = s[x * 3 + 1];
            d[x * 3 + 2] = s[x * 3 + 0];
        }
    }
    return q.save(QString::fromStdString(Path));
}

// Temporary files by their descriptors: the folder never lists them.
int CountFiles(const std::string& Dir, const std::string& Prefix)
{
    if (DIR* d = opendir(Dir.c_str())) {
        while (dirent* e = readdir(d))
            EXPECT_NE(std::string(e->d_name).rfind(Prefix, 0), 0u) << e->d_name << " is listed";
        closedir(d);
    }
    return kxtest::OpenFilesIn(Dir, Prefix);
}

const std::vector<TKXLine> kFrom = {{10, 10, 50, 12}, {8, 40, 30, 20}, {40, 30, 60, 44}};
const std::vector<TKXLine> kTo = {{14, 6, 48, 18}, {12, 36, 26, 24}, {36, 34, 58, 40}};

}  // namespace

// With a target of another size every item of a run has its source's size, the last
// being its target stretched as the blends take it.
TEST(MorphSequence, FramesEndsAndTheFirstWarpedBlend)
{
    for (const auto& [tw, th] : {std::pair{64, 48}, std::pair{50, 40}}) {
        SCOPED_TRACE(std::to_string(tw) + " x " + std::to_string(th));
        TKXBitmap a, b;
        Noise(&a, 64, 48, 1);
        Noise(&b, tw, th, 2);
        // The end of each run: its target at its source's size.
        TKXBitmap bEnd(64, 48, kx24RGB), aEnd(tw, th, kx24RGB);
        Kestrixproc::_KXBmpStretchEx(&b, &bEnd);
        Kestrixproc::_KXBmpStretchEx(&a, &aEnd);
        auto src = MakeVect(&a, kFrom);
        auto tgt = MakeVect(&b, kTo);
        TKestrixMView m;
        m.CreateMorphingSequence(src.get(), tgt.get(), 16);
        ASSERT_EQ(m.GetImageCount(), 17);
        EXPECT_EQ(m.GetSelectedItem(), 16);
        for (int i = 0; i < 17; ++i)
            EXPECT_TRUE(m.GetImageWidth(i) == 64 && m.GetImageHeight(i) == 48) << i;
        auto first = Item(m, 0);
        auto last = Item(m, 16);
        EXPECT_TRUE(Same(first.get(), &a));
        EXPECT_TRUE(Same(last.get(), &bEnd));

        // Item 1 is the source warped at 1/16, unchanged by its 100 per cent share.
        std::vector<std::unique_ptr<TKXBitmap>> warped;
        Kestrixproc::KXFields_warp(&a, kFrom.data(), kTo.data(), 3, 16, warped);
        ASSERT_EQ(warped.size(), 15u);
        auto one = Item(m, 1);
        EXPECT_TRUE(Same(one.get(), warped[0].get()));
        EXPECT_FALSE(Same(one.get(), &a));

        // The application's symmetric run: a second call with the views swapped, at the
        // target's size.
        m.CreateMorphingSequence(tgt.get(), src.get(), 16);
        ASSERT_EQ(m.GetImageCount(), 34);
        auto second = Item(m, 17);
        auto end = Item(m, 33);
        EXPECT_TRUE(Same(second.get(), &b));
        EXPECT_TRUE(Same(end.get(), &aEnd));
        // The vector views were only read.
        EXPECT_TRUE(Same(src->GetKXBitmap(), &a));
        EXPECT_TRUE(Same(tgt->GetKXBitmap(), &b));
        EXPECT_EQ(src->GetObjRect(src->GetObjFromIndex(0)).Left, 10);
    }
}

TEST(MorphSequence, CountsAndFailedChecks)
{
    TKXBitmap a, b, p;
    Noise(&a, 64, 48, 3);
    Noise(&b, 64, 48, 4);
    Noise(&p, 64, 48, 5);
    p.ConvertToPixelFormat(kx8p);
    auto src = MakeVect(&a, kFrom);
    auto tgt = MakeVect(&b, kTo);
    auto four = MakeVect(&b, {kTo[0], kTo[1], kTo[2], {1, 1, 5, 5}});
    auto none = MakeVect(&b, {});
    auto pal = MakeVect(&p, kTo);
    ASSERT_EQ(pal->GetKXBitmap()->GetPixelFormat(), kx8p);
    struct TCase {
        const char* Name;
        TKestrixVect* Source;
        TKestrixVect* Target;
        int Frames;
        int Items;
    };
    for (const TCase& c : std::vector<TCase>{{"16 frames", src.get(), tgt.get(), 16, 17},
                                             {"2 frames", src.get(), tgt.get(), 2, 3},
                                             {"1 frame", src.get(), tgt.get(), 1, 2},
                                             {"0 frames", src.get(), tgt.get(), 0, 2},
                                             {"-3 frames", src.get(), tgt.get(), -3, 2},
                                             {"3 against 4 objects", src.get(), four.get(), 16, 0},
                                             {"no objects", none.get(), none.get(), 16, 0},
                                             {"kx8p target", src.get(), pal.get(), 16, 0},
                                             {"kx8p source", pal.get(), src.get(), 16, 0}}) {
        SCOPED_TRACE(c.Name);
        TKestrixMView m;
        m.CreateMorphingSequence(c.Source, c.Target, c.Frames);
        EXPECT_EQ(m.GetImageCount(), c.Items);
    }
    // FramesCount 2: the middle item is the source warped halfway, unblended.
    TKestrixMView m;
    m.CreateMorphingSequence(src.get(), tgt.get(), 2);
    std::vector<std::unique_ptr<TKXBitmap>> warped;
    Kestrixproc::KXFields_warp(&a, kFrom.data(), kTo.data(), 3, 2, warped);
    ASSERT_EQ(warped.size(), 1u);
    auto mid = Item(m, 1);
    EXPECT_TRUE(Same(mid.get(), warped[0].get()));
}

TEST(MorphSequence, BoxObjectGivesTheLineBetweenItsCorners)
{
    TKXBitmap a, b;
    Noise(&a, 64, 48, 6);
    Noise(&b, 64, 48, 7);
    auto src = std::make_unique<TKestrixVect>();
    src->GetKXBitmap()->Assign(&a);
    AddLine(*src, 50, 40, 10, 5, kxkBOX);  // stored corners, not normalised
    auto tgt = MakeVect(&b, {{44, 36, 12, 9}});
    TKestrixMView m;
    m.CreateMorphingSequence(src.get(), tgt.get(), 4);
    ASSERT_EQ(m.GetImageCount(), 5);
    const TKXLine from{50, 40, 10, 5}, to{44, 36, 12, 9};
    std::vector<std::unique_ptr<TKXBitmap>> warped;
    Kestrixproc::KXFields_warp(&a, &from, &to, 1, 4, warped);
    auto one = Item(m, 1);
    EXPECT_TRUE(Same(one.get(), warped[0].get()));
}

TEST(MorphSequenceInterop, BlendWeightsMatchPillow)
{
    kxtest::TempDir dir;
    TKXBitmap a, b;
    Noise(&a, 64, 48, 8);
    Noise(&b, 64, 48, 9);
    auto src = MakeVect(&a, kFrom);
    auto tgt = MakeVect(&b, kFrom);  // identical lines: the warps move nothing
    TKestrixMView m;
    m.CreateMorphingSequence(src.get(), tgt.get(), 16);
    ASSERT_EQ(m.GetImageCount(), 17);
    ASSERT_TRUE(SavePng(&a, dir.file("src.png")));
    ASSERT_TRUE(SavePng(&b, dir.file("tgt.png")));
    for (int k = 1; k <= 15; ++k) {
        auto f = Item(m, k);
        ASSERT_TRUE(SavePng(f.get(), dir.file("blend" + std::to_string(k) + ".png")));
    }
    std::string out;
    const std::string cmd = std::string(kxtest::kPython) + " " +
                            kxtest::BesideSource(__FILE__, "morph_blend_check.py") + " " + dir.file("src.png") +
                            " " + dir.file("tgt.png") + " " + dir.path() +
                            " 100 93 86 80 73 66 60 53 46 40 33 26 20 13 6";
    EXPECT_EQ(kxtest::RunCommand(cmd, &out), 0) << out;
    EXPECT_EQ(out, "OK\n");
}

TEST(MorphSequence, ExtendedPrecisionWeightsAtOneHundredSteps)
{
    TKXBitmap black, flat;
    black.Allocate(8, 8, kx24RGB);
    black.Fill(0);
    flat.Allocate(8, 8, kx24RGB);
    flat.Fill(double(0x00C8C8C8));
    auto src = MakeVect(&black, {{1, 1, 6, 6}});
    auto tgt = MakeVect(&flat, {{1, 1, 6, 6}});
    TKestrixMView m;
    m.CreateMorphingSequence(src.get(), tgt.get(), 101);
    ASSERT_EQ(m.GetImageCount(), 102);
    struct TWant {
        int Item, Value;
    };
    for (const TWant& w : std::vector<TWant>{{42, 84}, {48, 96}, {1, 0}, {100, 198}}) {
        SCOPED_TRACE(w.Item);
        auto f = Item(m, w.Item);
        EXPECT_EQ(f->GetPixels_kx24RGB(3, 3).g, w.Value);
    }
}

TEST(MorphSequence, SymmetricHundredFramesInOneTemporaryFile)
{
    kxtest::TempDir dir;
    kxtest::ThresholdScope scope(int64_t(1) << 40, dir.path());
    TKXBitmap a, b;
    Noise(&a, 640, 480, 10);
    Noise(&b, 640, 480, 11);
    const std::vector<TKXLine> lines = {{100, 100, 500, 120}};
    auto src = MakeVect(&a, lines);
    auto tgt = MakeVect(&b, lines);
    {
        TKestrixMView m;
        m.CreateMorphingSequence(src.get(), tgt.get(), 100);
        m.CreateMorphingSequence(tgt.get(), src.get(), 100);
        ASSERT_EQ(m.GetImageCount(), 202);
        EXPECT_LE(m.GetImageList()->GetMappedCount(), m.GetImageCacheSize());
        // Every item copies back as the blend of the two images with its share.
        for (int k = 0; k < 202; ++k) {
            const int i = k % 101;
            TKXBitmap* s = k < 101 ? &a : &b;
            TKXBitmap* t = k < 101 ? &b : &a;
            auto f = Item(m, k);
            ASSERT_EQ(f->GetWidth(), 640);
            if (i == 0 || i == 100) {
                ASSERT_TRUE(Same(f.get(), i == 0 ? s : t)) << k;
                continue;
            }
            const long double q = static_cast<long double>(99 - (i - 1)) / 99.0L;
            const int p = static_cast<int>(q * 100.0L);
            const double wa = p / 100.0, wb = (100 - p) / 100.0;
            // Every byte: round(s a + t b), looked up per pair of levels.
            std::vector<uint8_t> mix(65536);
            for (int u = 0; u < 256; ++u)
                for (int w = 0; w < 256; ++w)
                    mix[size_t(u * 256 + w)] = static_cast<uint8_t>(std::nearbyint(u * wa + w * wb));
            bool same = true;
            for (int y = 0; y < 480 && same; ++y) {
                const uint8_t *rs = s->GetScanLine(y), *rt = t->GetScanLine(y), *rf = f->GetScanLine(y);
                for (int x = 0; x < 640 * 3; ++x)
                    if (rf[x] != mix[size_t(rs[x] * 256 + rt[x])]) {
                        same = false;
                        break;
                    }
            }
            ASSERT_TRUE(same) << "item " << k;
        }
        EXPECT_EQ(CountFiles(dir.path(), "ILIST-"), 1);
        const std::string oldList = m.GetImageList()->GetFileName(), oldCache = m.GetCacheList()->GetFileName();
        m.Clear();
        EXPECT_NE(access(oldList.c_str(), F_OK), 0) << "the old list's file is deleted";
        EXPECT_NE(access(oldCache.c_str(), F_OK), 0);
        EXPECT_EQ(m.GetImageCount(), 0);
        EXPECT_EQ(CountFiles(dir.path(), "ILIST-"), 0) << "the fresh, empty lists have no files yet";
        EXPECT_EQ(CountFiles(dir.path(), "ICACHE-"), 0);
    }
    EXPECT_EQ(CountFiles(dir.path(), "ILIST-"), 0);
    EXPECT_EQ(CountFiles(dir.path(), "ICACHE-"), 0);
}

namespace {

// The calling thread (and the threads it starts) limited to the first Count processors it
// may use now; 0 keeps them all.
class CpuScope {
public:
    explicit CpuScope(int Count)
    {
        CPU_ZERO(&FOld);
        FSet = sched_getaffinity(0, sizeof FOld, &FOld) == 0;
        if (!FSet || Count <= 0)
            return;
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < Count; ++cpu)
            if (CPU_ISSET(cpu, &FOld)) {
                CPU_SET(cpu, &set);
                ++taken;
            }
        sched_setaffinity(0, sizeof set, &set);
    }
    ~CpuScope()
    {
        if (FSet)
            sched_setaffinity(0, sizeof FOld, &FOld);
    }

private:
    cpu_set_t FOld;
    bool FSet = false;
};

// The pixel bytes of a kx24RGB image, top row first.
std::string Bytes(TKXBitmap* B)
{
    std::string s;
    for (int y = 0; y < B->GetHeight(); ++y)
        s.append(reinterpret_cast<const char*>(B->GetScanLine(y)), size_t(B->GetWidth()) * 3);
    return s;
}

// Every item's bytes, in order.
std::vector<std::string> ItemBytes(TKestrixMView& M)
{
    std::vector<std::string> v;
    for (int i = 0; i < M.GetImageCount(); ++i)
        v.push_back(Bytes(Item(M, i).get()));
    return v;
}

}  // namespace

// Each in-between item is the blend of the plain transcription's warped frames, the source
// keeping Trunc((m - i) / m x 100) per cent, on 1, 2 and every processor, there and back.
TEST(MorphSequence, EveryItemBlendsThePlainTranscriptionsFrames)
{
    constexpr int W = 97, H = 61, F = 7, m = F - 1;
    TKXBitmap a, b;
    Noise(&a, W, H, 12);
    Noise(&b, W, H, 13);
    const std::vector<TKXLine> from = {{10, 10, 50, 12}, {8, 40, 30, 20}, {40, 30, 90, 44}, {60, 5, 60, 5}};
    const std::vector<TKXLine> to = {{14, 6, 48, 18}, {12, 36, 26, 24}, {50, 34, 70, 58}, {61, 7, 80, 30}};
    auto src = MakeVect(&a, from);
    auto tgt = MakeVect(&b, to);
    // Run r morphs View r towards the other one's lines.
    std::vector<std::string> want;
    for (int r = 0; r < 2; ++r) {
        TKXBitmap* s = r == 0 ? &a : &b;
        TKXBitmap* t = r == 0 ? &b : &a;
        const std::vector<TKXLine>& ls = r == 0 ? from : to;
        const std::vector<TKXLine>& lt = r == 0 ? to : from;
        std::vector<std::unique_ptr<TKXBitmap>> fs, ft;
        kxwarpref::KXFields_warp_reference(s, ls.data(), lt.data(), 4, F, fs);
        kxwarpref::KXFields_warp_reference(t, lt.data(), ls.data(), 4, F, ft);
        ASSERT_EQ(fs.size(), size_t(m));
        want.push_back(Bytes(s));
        for (int i = 0; i < m; ++i) {
            const int p = static_cast<int>(static_cast<long double>(m - i) / m * 100.0L);
            const double wa = p / 100.0, wb = (100 - p) / 100.0;
            std::string blend;
            for (int y = 0; y < H; ++y) {
                const uint8_t *rs = fs[size_t(i)]->GetScanLine(y), *rt = ft[size_t(m - 1 - i)]->GetScanLine(y);
                for (int x = 0; x < W * 3; ++x)
                    blend.push_back(static_cast<char>(std::nearbyint(rs[x] * wa + rt[x] * wb)));
            }
            want.push_back(std::move(blend));
        }
        want.push_back(Bytes(t));
    }
    for (int cpus : {1, 2, 0}) {
        SCOPED_TRACE(cpus == 0 ? std::string("every processor") : std::to_string(cpus) + " processors");
        CpuScope scope(cpus);
        TKestrixMView one, both;
        one.CreateMorphingSequence(src.get(), tgt.get(), F);
        both.CreateMorphingSequence(src.get(), tgt.get(), F);
        both.CreateMorphingSequence(tgt.get(), src.get(), F);
        const std::vector<std::string> got = ItemBytes(one), gotBoth = ItemBytes(both);
        ASSERT_EQ(got.size(), size_t(F + 1));
        ASSERT_EQ(gotBoth.size(), want.size());
        for (size_t k = 0; k < want.size(); ++k) {
            if (k < got.size()) {
                EXPECT_TRUE(got[k] == want[k]) << "item " << k;
            }
            EXPECT_TRUE(gotBoth[k] == want[k]) << "symmetric item " << k;
        }
    }
}

// Peak memory of a 100-frame build within 1.3 times that of a 10-frame one: each build
// runs alone in a child process of this program, which reports its peak over what it held
// before the build.
TEST(MorphSequence, PeakMemoryDoesNotGrowWithTheFrameCount)
{
    constexpr int W = 800, H = 600;
    if (const char* child = std::getenv("KX_MORPH_PEAK_FRAMES")) {
        kxtest::TempDir dir;
        kxtest::ThresholdScope scope(int64_t(1) << 40, dir.path());
        TKXBitmap a, b;
        Noise(&a, W, H, 14);
        Noise(&b, W, H, 15);
        auto src = MakeVect(&a, {{100, 100, 500, 120}, {300, 500, 700, 300}, {50, 400, 60, 80}});
        auto tgt = MakeVect(&b, {{120, 90, 520, 160}, {280, 520, 690, 320}, {70, 380, 40, 100}});
        a.FreeImage(true);
        b.FreeImage(true);
        const int frames = std::atoi(child);
        const int64_t before = KXStatusBytes("VmRSS");
        KXResetPeak();
        TKestrixMView m;
        m.CreateMorphingSequence(src.get(), tgt.get(), frames);
        ASSERT_EQ(m.GetImageCount(), frames + 1);
        std::printf("peak=%lld\n", static_cast<long long>(KXStatusBytes("VmHWM") - before));
        return;
    }
    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    auto peak = [&](int Frames) -> int64_t {
        std::string out;
        const int rc = kxtest::RunCommand("KX_MORPH_PEAK_FRAMES=" + std::to_string(Frames) + " '" + self +
                                              "' --gtest_filter=MorphSequence.PeakMemoryDoesNotGrowWithTheFrameCount",
                                          &out);
        const size_t at = out.find("peak=");
        EXPECT_EQ(rc, 0) << out;
        return at == std::string::npos ? -1 : std::atoll(out.c_str() + at + 5);
    };
    const int64_t p10 = peak(10), p100 = peak(100);
    std::printf("peak over the start: %.1f MB at 10 frames, %.1f MB at 100 frames\n", p10 / 1e6, p100 / 1e6);
    ASSERT_GT(p10, int64_t(W) * H * 3) << "at least the blend was made";
    EXPECT_LE(double(p100), 1.3 * double(p10));
}

// Too little room for the new items: refused with a message saying so before anything is
// warped, stored or written, the old items as they were.
TEST(MorphSequence, TooLittleRoomIsRefusedBeforeAnyWork)
{
    kxtest::TempDir dir;
    kxtest::ThresholdScope scope(int64_t(1) << 40, dir.path());
    TKXBitmap a, b;
    Noise(&a, 64, 48, 16);
    Noise(&b, 64, 48, 17);
    auto src = MakeVect(&a, kFrom);
    auto tgt = MakeVect(&b, kTo);
    TKestrixMView m;
    m.CreateMorphingSequence(src.get(), tgt.get(), 4);
    m.SetSelectedItem(2);
    const std::vector<std::string> before = ItemBytes(m);
    const int64_t fileSize = m.GetImageList()->GetFileSize();
    int reports = 0;
    m.SetOnProgress([&](TObject*, int) { ++reports; });
    kxtest::FileSizeLimit limit;
    struct TCase {
        const char* Name;
        int64_t FileLimit;  // 0: none
        int Frames;
        const char* Says;
    };
    for (const TCase& c : std::vector<TCase>{
             {"a file size limit", fileSize + 20000, 30, "larger than a file may grow here"},
             {"a folder too small", 0, INT_MAX, "Not enough room in the temporary folder"}}) {
        SCOPED_TRACE(c.Name);
        if (c.FileLimit > 0)
            limit.Set(c.FileLimit);
        try {
            m.CreateMorphingSequence(src.get(), tgt.get(), c.Frames);
            ADD_FAILURE() << "built";
        } catch (const EOutOfMemory& e) {
            EXPECT_NE(std::string(e.what()).find(c.Says), std::string::npos) << e.what();
        }
        limit.Lift();
        EXPECT_EQ(reports, 0);
        EXPECT_EQ(m.GetSelectedItem(), 2);
        EXPECT_EQ(m.GetImageList()->GetFileSize(), fileSize);
        EXPECT_TRUE(ItemBytes(m) == before);
    }
    // A symmetric build is checked for both of its runs at once: 5 images a run, and the
    // file may grow two images beyond them.
    const int64_t block = Kxcoreutils::KXVirtualImageBlockSize(64, 48, 24, false);
    limit.Set(m.GetImageList()->GetUsedEnd() + 9 * block);
    EXPECT_NO_THROW(m.CheckMorphingRoom(src.get(), tgt.get(), 4, 1));
    EXPECT_THROW(m.CheckMorphingRoom(src.get(), tgt.get(), 4, 2), EOutOfMemory);
}

// A build that fails part way, the disk full or memory gone, raises and leaves the items
// that were there before, byte for byte; the view builds again afterwards, reporting each
// stored item as it arrives.
TEST(MorphSequence, FailurePartWayKeepsTheItemsBefore)
{
    kxtest::TempDir dir;
    kxtest::ThresholdScope scope(int64_t(1) << 40, dir.path());
    TKXBitmap a, b;
    Noise(&a, 64, 48, 18);
    Noise(&b, 64, 48, 19);
    auto src = MakeVect(&a, kFrom);
    auto tgt = MakeVect(&b, kTo);
    TKestrixMView fresh;
    fresh.CreateMorphingSequence(src.get(), tgt.get(), 30);
    const std::vector<std::string> sequence = ItemBytes(fresh);

    TKestrixMView m;
    m.CreateMorphingSequence(tgt.get(), src.get(), 4);
    m.SetSelectedItem(1);
    const std::vector<std::string> before = ItemBytes(m);
    kxtest::FileSizeLimit limit;
    for (bool diskFull : {true, false}) {
        SCOPED_TRACE(diskFull ? "disk full" : "out of memory");
        m.SetOnProgress([&](TObject*, int) {
            if (m.GetImageCount() - 5 != 14)
                return;
            if (!diskFull)
                throw std::bad_alloc();
            limit.Set(m.GetImageList()->GetFileSize());  // no byte more
        });
        if (diskFull)
            EXPECT_THROW(m.CreateMorphingSequence(src.get(), tgt.get(), 30), EWriteError);
        else
            EXPECT_THROW(m.CreateMorphingSequence(src.get(), tgt.get(), 30), std::bad_alloc);
        limit.Lift();
        EXPECT_EQ(m.GetSelectedItem(), 1);
        EXPECT_TRUE(ItemBytes(m) == before);
    }
    std::vector<std::pair<int, int>> reports;  // items added, per cent
    m.SetOnProgress([&](TObject*, int Per) { reports.push_back({m.GetImageCount() - 5, Per}); });
    m.CreateMorphingSequence(src.get(), tgt.get(), 30);
    const std::vector<std::string> after = ItemBytes(m);
    ASSERT_EQ(after.size(), 5 + sequence.size());
    EXPECT_TRUE(std::vector<std::string>(after.begin(), after.begin() + 5) == before);
    EXPECT_TRUE(std::vector<std::string>(after.begin() + 5, after.end()) == sequence);
    ASSERT_EQ(reports.size(), sequence.size());
    for (size_t i = 0; i < reports.size(); ++i) {
        EXPECT_EQ(reports[i].first, int(i) + 1);
        EXPECT_EQ(reports[i].second, int(i + 1) * 100 / 31);
    }
}
