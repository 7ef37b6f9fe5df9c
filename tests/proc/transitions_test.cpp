// The transition engine's frames against a NumPy transcription of its table, its timing
// curves and timer run, and the table's routines on a 900 x 600 frame: what they draw
// where, against Pillow's box filter and a NumPy pixel-centre rasteriser.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "proc/transition_routines.h"
#include "proc/transitions.h"
#include "test_support.h"
#include "transitions_support.h"
#include "test_view_support.h"

namespace fs = std::filesystem;
using namespace Kxxtratransitions;
using kxtranstest::NoiseBitmap;

namespace {

fs::path Script(const char* Name)
{
    fs::path script = fs::path(__FILE__).parent_path() / Name;
    if (script.is_relative())
        script = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / script;
    return script;
}

std::string RunCheck(const std::string& Mode, const kxtest::TempDir& Dir, int& Rc)
{
    std::string text;
    Rc = kxtest::RunCommand(std::string(kxtest::kPython) + " " + Script("transitions_check.py").string() + " " + Mode +
                                " " + Dir.path() + " 2>&1",
                            &text);
    return text;
}

// B, G, R bytes of a colour.
std::unique_ptr<TBitmap> Solid(int W, int H, uint8_t B, uint8_t G, uint8_t R)
{
    auto b = std::make_unique<TBitmap>();
    b->SetPixelFormat(pf24bit);
    b->SetSize(W, H);
    // One row made, then copied: the tests build thousands of these frames.
    std::vector<uint8_t> row(size_t(W) * 3);
    for (size_t i = 0; i < row.size(); i += 3) {
        row[i] = B;
        row[i + 1] = G;
        row[i + 2] = R;
    }
    for (int y = 0; y < H; ++y)
        std::memcpy(b->ScanLine(y), row.data(), row.size());
    return b;
}

std::string Raw(const TBitmap* b)
{
    std::string s;
    for (int y = 0; y < b->GetHeight(); ++y)
        s.append(reinterpret_cast<const char*>(b->ScanLine(y)), size_t(b->GetWidth()) * 3);
    return s;
}

bool Same(const TBitmap* a, const TBitmap* b)
{
    return a->GetWidth() == b->GetWidth() && a->GetHeight() == b->GetHeight() && Raw(a) == Raw(b);
}

const uint8_t* Px(const TBitmap* b, int x, int y) { return b->ScanLine(y) + x * 3; }

int RowOf(const char* Name)
{
    for (int r = 0; r < kxTransitionListCount; ++r)
        if (std::string(KXTransitionList[r].Name) == Name)
            return r;
    ADD_FAILURE() << "no row " << Name;
    return 0;
}

// A frame drawn by one routine on a canvas of the routine's frame: blue canvas, red
// previous picture, green target unless given.
struct TRoutineFrame {
    std::unique_ptr<TBitmap> Canvas = Solid(900, 600, 255, 0, 0);
    std::unique_ptr<TBitmap> Prev = Solid(900, 600, 0, 0, 255);
    std::unique_ptr<TBitmap> Next = Solid(900, 600, 0, 255, 0);

    void Draw(int Row, int P)
    {
        TCanvas* c = Canvas->GetCanvas();
        c->SetStretchMode(smHalftone);
        KXTransitionList[Row].Proc(c, Prev.get(), Next.get(), Rect(0, 0, Canvas->GetWidth(), Canvas->GetHeight()), 1,
                                   P);
    }
    bool Green(int x, int y) const
    {
        const uint8_t* p = Px(Canvas.get(), x, y);
        return p[0] == 0 && p[1] == 255 && p[2] == 0;
    }
};

TEST(TransitionTable, NamesRowsAndTypes)
{
    EXPECT_EQ(kxTransitionTypeCount, 165);
    EXPECT_EQ(int(kxttExpandFromLeft), 31);
    EXPECT_EQ(int(kxttRectanglesFromTheBottom), 163);
    EXPECT_EQ(int(kxttPanZoom), 164);
    EXPECT_STREQ(KXTransitionList[0].Name, "Cross Fade");
    EXPECT_STREQ(KXTransitionList[int(kxttExpandFromLeft) - 1].Name, "Expand from Left");
    EXPECT_STREQ(KXTransitionList[int(kxttSweepCounterClockwise) - 1].Name, "Sweep Counter-Clockwise");
    EXPECT_STREQ(KXTransitionList[162].Name, "Rectangles from the Bottom");
    for (int r = 0; r < kxTransitionListCount; ++r)
        EXPECT_EQ(KXTransitionList[r].Proc == nullptr, r < 30) << r;
}

TEST(TransitionTable, ExtentsMulDivAndRotation)
{
    const TTransitionExtents e = CalcTransitionExtents(Rect(0, 0, 900, 600), 1, 50);
    EXPECT_EQ(e.dx, 450);
    EXPECT_EQ(e.dy, 300);
    EXPECT_EQ(e.u, 10);
    const TTransitionExtents portrait = CalcTransitionExtents(Rect(0, 0, 30, 44), 1, 50);
    EXPECT_EQ(portrait.dy, 22);
    EXPECT_EQ(portrait.dx, 15);
    EXPECT_EQ(CalcTransitionExtents(Rect(0, 0, 44, 30), 1, 100).u, 0);
    // Halves away from zero, over a product beyond 32 bits.
    EXPECT_EQ(MulDiv(5, 1, 2), 3);
    EXPECT_EQ(MulDiv(-5, 1, 2), -3);
    EXPECT_EQ(MulDiv(3000000000LL, 3, 2), 4500000000LL);
    EXPECT_EQ(MulDiv(7, 1, 0), -1);
    TPoint p[2] = {{20, 10}, {10, 20}};
    RotatePoints(p, 2, 10, 10, 3.14159265358979323846L / 2);
    EXPECT_EQ(p[0].X, 10);
    EXPECT_EQ(p[0].Y, 20);  // clockwise on the screen
    EXPECT_EQ(p[1].X, 0);
    EXPECT_EQ(p[1].Y, 10);
    EXPECT_EQ(Random(0), 0);
    RandSeed(5);
    const int a = Random(1000);
    RandSeed(5);
    EXPECT_EQ(Random(1000), a);
}

TEST(TransitionTable, RegionBuilders)
{
    // Bands of rows 0-4, 10-14, ... up to P = 50, then the others from the right.
    QRegion first = CreateBarsRegion(300, 0, 900, 30, 10, 4, 0);
    EXPECT_TRUE(first.contains(QPoint(299, 0)));
    EXPECT_FALSE(first.contains(QPoint(300, 0)));
    EXPECT_FALSE(first.contains(QPoint(0, 5)));
    EXPECT_TRUE(first.contains(QPoint(0, 10)));
    // Within Snap of the width the bands snap to it.
    EXPECT_TRUE(CreateBarsRegion(895, 0, 900, 30, 10, 4, 0).contains(QPoint(899, 0)));
    QRegion second = CreateBarsRegion(1200, 0, 900, 30, 10, 4, 0);
    EXPECT_TRUE(second.contains(QPoint(0, 0)) && second.contains(QPoint(899, 4)));
    EXPECT_TRUE(second.contains(QPoint(600, 5)));
    EXPECT_FALSE(second.contains(QPoint(599, 5)));
    // A triangle by pixel centres, swapped corners of rectangles normalised.
    QRegion t = CreateTriangleRegion(0, 0, 10, 0, 0, 10);
    EXPECT_TRUE(t.contains(QPoint(0, 0)));
    EXPECT_TRUE(t.contains(QPoint(8, 0)));
    EXPECT_FALSE(t.contains(QPoint(9, 1)));
    TRegionBuilder b(Rect(0, 0, 20, 20));
    b.AddRect(10, 10, 5, 5);
    EXPECT_TRUE(b.Build().contains(QPoint(5, 5)));
    // A fan of 4 quarter steps: three quarters of the circle, the last one open.
    QRegion pie = CreatePieRegion(50, 50, 40, 0, 2 * 3.14159265358979323846L, 4);
    EXPECT_TRUE(pie.contains(QPoint(60, 60)));
    EXPECT_FALSE(pie.contains(QPoint(60, 40)));
    // Shreds at full extent end exactly at the edge; speckles come from the generator.
    EXPECT_EQ(CreateShredsRegion(900, 0, 900, 30, 2, 0), QRegion(0, 0, 900, 30));
    RandSeed(9);
    const QRegion s1 = CreateSpecklesRegion(400, 0, 900, 60, 2, 0);
    RandSeed(9);
    EXPECT_EQ(CreateSpecklesRegion(400, 0, 900, 60, 2, 0), s1);
    EXPECT_TRUE(s1.contains(QPoint(399, 30)));
}

// ---------------------------------------------------------------------------------------
// the engine

TEST(TransitionEngineInterop, FramesMatchTheTable)
{
    kxtest::TempDir dir;
    const int w = 64, h = 48;
    auto src = NoiseBitmap(w, h, 1), tgt = NoiseBitmap(w, h, 2);
    kxtest::WriteFileBytes(dir.file("src.raw"), Raw(src.get()));
    kxtest::WriteFileBytes(dir.file("tgt.raw"), Raw(tgt.get()));
    kxtest::WriteFileBytes(dir.file("size.txt"), "64 48");
    struct TCase {
        const char* Name;
        TKXTransitionType Type;
        int Permille;
    };
    const TCase cases[] = {
        {"cross", kxttCrossDissolve, 0},       {"cross", kxttCrossDissolve, 500},
        {"cross", kxttCrossDissolve, 1000},    {"cross", kxttCrossDissolve, 2000},
        {"fadeoutin", kxttFadeOutIn, 500},     {"fadeoutin", kxttFadeOutIn, 200},
        {"lr1", kxttLeftRight1, 250},          {"lr2", kxttLeftRight2, 333},
        {"rl1", kxttRightLeft1, 300},          {"rl2", kxttRightLeft2, 300},
        {"ud1", kxttUpDown1, 700},             {"ud2", kxttUpDown2, 700},
        {"du1", kxttDownUp1, 410},             {"du2", kxttDownUp2, 410},
        {"fromUL", kxttFromUpLeft, 300},       {"fromUR", kxttFromUpRight, 300},
        {"fromBL", kxttFromBottomLeft, 650},   {"fromBR", kxttFromBottomRight, 650},
        {"mlr1", kxttMoveLeftRight1, 300},     {"mlr2", kxttMoveLeftRight2, 300},
        {"mrl1", kxttMoveRightLeft1, 300},     {"mrl2", kxttMoveRightLeft2, 300},
        {"mud1", kxttMoveUpDown1, 620},        {"mud2", kxttMoveUpDown2, 620},
        {"mdu1", kxttMoveDownUp1, 620},        {"mdu2", kxttMoveDownUp2, 620},
        {"mlr1", kxttMoveLeftRight1, 1000},    {"mdu2", kxttMoveDownUp2, 0},
        {"center1", kxttCenter1, 400},         {"center2", kxttCenter2, 400},
        {"center1", kxttCenter1, 1000},        {"center2", kxttCenter2, 0},
    };
    std::ostringstream list;
    int k = 0;
    TKXTransitionEffects e(nullptr);
    TBitmap out;
    for (const TCase& c : cases) {
        e.SetTransition(c.Type);
        e.PrepareBitmap(src.get(), tgt.get());
        e.CreateBitmapFrame(c.Permille, &out);
        ASSERT_EQ(out.GetWidth(), w);
        kxtest::WriteFileBytes(dir.file("out_" + std::to_string(k) + ".raw"), Raw(&out));
        list << k << ' ' << c.Name << ' ' << std::min(c.Permille * 1024 / 1000, 1024) << '\n';
        ++k;
    }
    kxtest::WriteFileBytes(dir.file("cases.txt"), list.str());
    int rc = 0;
    const std::string text = RunCheck("engine", dir, rc);
    EXPECT_EQ(rc, 0) << text;
    EXPECT_NE(text.find("checked " + std::to_string(k) + " cases"), std::string::npos) << text;

    // Left to right at 250 per mille: columns 0..15 are the target's, 16 on the source's.
    e.SetTransition(kxttLeftRight1);
    e.PrepareBitmap(src.get(), tgt.get());
    e.CreateBitmapFrame(250, &out);
    EXPECT_EQ(std::memcmp(Px(&out, 15, 7), Px(tgt.get(), 15, 7), 3), 0);
    EXPECT_EQ(std::memcmp(Px(&out, 16, 7), Px(src.get(), 16, 7), 3), 0);
}

// A finished transition shows the new picture whole, on odd frames too, whatever the
// routine's own last frame leaves (centre rows of halved extents, the sweeps' last wedge,
// the random draws).
TEST(TransitionEngine, LastFrameIsTheTargetWhole)
{
    for (const auto& [w, h] : {std::pair{61, 97}, std::pair{64, 48}, std::pair{97, 61}}) {
        auto src = NoiseBitmap(w, h, 3), tgt = NoiseBitmap(w, h, 4);
        std::vector<TKXTransitionType> types = {kxttRandomPoints, kxttRandomBoxes};
        for (int t = kxttExpandFromLeft; t <= kxttRectanglesFromTheBottom; ++t)
            types.push_back(TKXTransitionType(t));
        TKXTransitionEffects e(nullptr);
        TBitmap out;
        for (TKXTransitionType t : types) {
            e.SetTransition(t);
            e.PrepareBitmap(src.get(), tgt.get());
            e.CreateBitmapFrame(500, &out);
            e.CreateBitmapFrame(1000, &out);
            EXPECT_TRUE(Same(&out, tgt.get())) << "type " << int(t) << " at " << w << " x " << h;
        }
    }
}

TEST(TransitionEngine, FadeOutInShowsTheBackgroundHalfway)
{
    kxproctest::TTestView view;
    view.SetBackGround(TColor(0x00204080));
    TKXTransitionEffects e(&view);
    auto src = NoiseBitmap(20, 10, 3), tgt = NoiseBitmap(20, 10, 4);
    e.SetTransition(kxttFadeOutIn);
    e.PrepareBitmap(src.get(), tgt.get());
    TBitmap out;
    e.CreateBitmapFrame(500, &out);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x) {
            const uint8_t* p = Px(&out, x, y);
            ASSERT_TRUE(p[0] == 0x20 && p[1] == 0x40 && p[2] == 0x80) << x << "," << y;
        }
}

// Source, Target and the clock of an engine without a view, ready to Run.
struct TRunFixture {
    uint32_t Now = 1000;
    TKXTransitionEffects E{nullptr};
    std::unique_ptr<TBitmap> Src = NoiseBitmap(32, 24, 5), Tgt = NoiseBitmap(32, 24, 6);

    explicit TRunFixture(TKXTransitionType Type, int Duration = 1000, TKXTransitionTiming Timing = kxttLinear)
    {
        E.Clock = [this] { return Now; };
        E.SetSizes(32, 24);
        E.GetSource()->Assign(Src.get());
        E.GetTarget()->Assign(Tgt.get());
        E.SetTransition(Type);
        E.SetDuration(Duration);
        E.SetTiming(Timing);
    }
    // The progress computed by a tick Elapsed ms after the start.
    int TickAt(uint32_t Elapsed)
    {
        Now = E.GetStartTick() + Elapsed;
        E.TimerEvent();
        return E.GetProgress();
    }
};

TEST(TransitionEngine, TimingCurves)
{
    struct TCase {
        TKXTransitionTiming Timing;
        uint32_t Elapsed;
        int Progress;
    };
    const TCase cases[] = {
        {kxttLinear, 500, 512},    {kxttLinear, 0, 0},           {kxttExponential, 0, 6},
        {kxttExponential, 999, 998}, {kxttLogarithmic, 0, 0},   {kxttLogarithmic, 5, 0},
        {kxttLogarithmic, 500, 886},  {kxttLinear, 250, 256},
    };
    for (const TCase& c : cases) {
        TRunFixture f(kxttCrossDissolve, 1000, c.Timing);
        f.E.Run(false);
        ASSERT_TRUE(f.E.GetRunning());
        EXPECT_EQ(f.TickAt(c.Elapsed), c.Progress) << int(c.Timing) << " at " << c.Elapsed;
    }
    // The last tick of the exponential curve before the end: 1003 at r = 1 is computed by
    // the stopping tick.
    TRunFixture exp(kxttCrossDissolve, 1000, kxttExponential);
    exp.E.Run(false);
    EXPECT_EQ(exp.TickAt(1000), 1003);
    EXPECT_FALSE(exp.E.GetRunning());
    // Logarithmic: 1024 from r = 1 on; Duration 0 acts as 1 ms.
    TRunFixture lg(kxttCrossDissolve, 0, kxttLogarithmic);
    EXPECT_EQ(lg.E.GetDuration(), 1);
    lg.E.Run(false);
    EXPECT_EQ(lg.TickAt(1), 1024);
    EXPECT_FALSE(lg.E.GetRunning());
}

TEST(TransitionEngine, EachTickShowsThePreviousTicksProgress)
{
    TRunFixture f(kxttCrossDissolve);
    f.E.Run(false);
    f.TickAt(500);  // shows progress 0, computes 512
    EXPECT_TRUE(Same(f.E.GetFrame(), f.Src.get()));
    f.TickAt(600);  // shows 512
    TKXTransitionEffects off(nullptr);
    off.SetTransition(kxttCrossDissolve);
    off.PrepareBitmap(f.Src.get(), f.Tgt.get());
    TBitmap expected;
    off.CreateBitmapFrame(500, &expected);
    EXPECT_TRUE(Same(f.E.GetFrame(), &expected));
    EXPECT_EQ(f.E.GetFrameCount(), 2);
}

TEST(TransitionEngine, RunStopAndNone)
{
    int stops = 0;
    TRunFixture none(kxttNone);
    none.E.OnTransitionStop = [&](TObject*) { ++stops; };
    none.E.Run(true);
    EXPECT_FALSE(none.E.GetRunning());
    none.E.Stop();
    EXPECT_EQ(stops, 0);

    // Random points start again from 0 on every run.
    TRunFixture pts(kxttRandomPoints);
    pts.E.Run(false);
    pts.TickAt(300);
    pts.TickAt(600);
    EXPECT_GT(pts.E.GetRandomCount(), 0);
    pts.E.Run(false);
    EXPECT_EQ(pts.E.GetRandomCount(), 0);
    EXPECT_EQ(pts.E.GetProgress(), 0);

    // A source of another height does not start.
    TRunFixture unsized(kxttCrossDissolve);
    unsized.E.GetSource()->SetSize(32, 5);
    unsized.E.Run(false);
    EXPECT_FALSE(unsized.E.GetRunning());

    // Pan and zoom needs an image.
    TRunFixture pan(kxttPanZoom);
    pan.E.Run(false);
    EXPECT_FALSE(pan.E.GetRunning());

    // PrepareBitmap's stop runs the whole stop sequence once.
    TKXTransitionEffects e(nullptr);
    e.OnTransitionStop = [&](TObject*) { ++stops; };
    e.SetTransition(kxttCrossDissolve);
    e.PrepareBitmap(pts.Src.get(), pts.Tgt.get());
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(e.GetRunning());
}

TEST(TransitionEngine, PanZoomFrameIsTheTimersFrame)
{
    TKXBitmap image(200, 100, kx24RGB);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x) {
            uint8_t* p = image.GetScanLine(y) + x * 3;
            p[0] = uint8_t(x);
            p[1] = uint8_t(y * 2);
            p[2] = uint8_t(x ^ y);
        }
    TRunFixture f(kxttPanZoom);
    f.E.SetImage(&image);
    f.E.SetStartRect(Rect(0, 0, 200, 100));
    f.E.SetEndRect(Rect(50, 20, 130, 80));
    f.E.Run(false);
    ASSERT_TRUE(f.E.GetRunning());
    f.TickAt(400);
    f.TickAt(450);  // composes the frame of progress 409
    TKXTransitionEffects off(nullptr);
    off.SetTransition(kxttPanZoom);
    off.SetImage(&image);
    off.SetStartRect(Rect(0, 0, 200, 100));
    off.SetEndRect(Rect(50, 20, 130, 80));
    off.PrepareBitmap(f.Src.get(), f.Tgt.get());
    TBitmap expected;
    off.CreateBitmapFrame(400, &expected);
    EXPECT_TRUE(Same(f.E.GetFrame(), &expected));

    // Without an image the frame is only cleared.
    off.SetImage(nullptr);
    off.CreateBitmapFrame(400, &expected);
    EXPECT_EQ(Px(&expected, 3, 3)[0], 0);
}

// A pan-and-zoom rectangle reaching past the image shows background where it does, at the
// same scale as the image: a wide image in a square frame gets bands above and below.
TEST(TransitionEngine, PanZoomRectanglePastTheImageLeavesBackgroundBands)
{
    TKXBitmap image(64, 32, kx24RGB);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 64; ++x) {
            uint8_t* p = image.GetScanLine(y) + x * 3;
            p[0] = uint8_t(100 + x);
            p[1] = 50;
            p[2] = 60;
        }
    struct TCase {
        int FrameW, FrameH;
        TRect R;
        int X, Y;           // a frame pixel
        int ImageX;         // the image column it shows, or -1 for background
    };
    const TCase cases[] = {
        {32, 32, Rect(0, -16, 64, 48), 16, 3, -1},   // band above: rows 0..7
        {32, 32, Rect(0, -16, 64, 48), 16, 28, -1},  // band below: rows 24..31
        {32, 32, Rect(0, -16, 64, 48), 16, 16, -2},  // the image between them
        {64, 32, Rect(16, 0, 80, 32), 0, 10, 16},    // cut at the right side, 1:1
        {64, 32, Rect(16, 0, 80, 32), 47, 10, 63},
        {64, 32, Rect(16, 0, 80, 32), 50, 10, -1},
        {64, 32, Rect(-32, 0, 32, 32), 8, 5, -1},    // left half outside, 1:1
        {64, 32, Rect(-32, 0, 32, 32), 40, 5, 8},
    };
    for (const TCase& c : cases) {
        TKXTransitionEffects e(nullptr);
        e.SetTransition(kxttPanZoom);
        e.SetImage(&image);
        e.SetStartRect(c.R);
        e.SetEndRect(c.R);
        auto src = NoiseBitmap(c.FrameW, c.FrameH, 1), tgt = NoiseBitmap(c.FrameW, c.FrameH, 2);
        e.PrepareBitmap(src.get(), tgt.get());
        TBitmap out;
        e.CreateBitmapFrame(500, &out);
        const uint8_t* p = Px(&out, c.X, c.Y);
        if (c.ImageX == -1)
            EXPECT_TRUE(p[0] == 0 && p[1] == 0 && p[2] == 0) << c.X << "," << c.Y;
        else if (c.ImageX == -2)
            EXPECT_TRUE(p[1] == 50 && p[2] == 60) << c.X << "," << c.Y;
        else
            EXPECT_TRUE(p[0] == 100 + c.ImageX && p[1] == 50 && p[2] == 60) << c.X << "," << c.Y;
    }
}

// ---------------------------------------------------------------------------------------
// the routines

TEST(TransitionRoutines, NeverReadThePreviousPicture)
{
    for (int row = 30; row < kxTransitionListCount; ++row)
        for (int p : {1, 50, 99}) {
            TRoutineFrame f;
            f.Draw(row, p);
            for (int y = 0; y < 600; y += 7)
                for (int x = 0; x < 900; x += 7)
                    ASSERT_NE(Px(f.Canvas.get(), x, y)[2], 255) << KXTransitionList[row].Name << " P " << p;
        }
}

TEST(TransitionRoutines, BlindsAndFullCover)
{
    TRoutineFrame blinds;
    blinds.Draw(RowOf("Vertical Blinds"), 50);
    for (int x = 0; x < 900; ++x)
        EXPECT_EQ(blinds.Green(x, 300), x % 90 < 45) << x;
    TRoutineFrame full;
    full.Draw(RowOf("Expand from Left"), 100);
    for (int y = 0; y < 600; y += 5)
        for (int x = 0; x < 900; x += 5)
            ASSERT_TRUE(full.Green(x, y));
    // At P 0 the extents are 0: rows drawn only within them show nothing. (Rows with a
    // fixed extra column, the build-ups and the random ones show their edges.)
    for (const char* name : {"Expand from Left", "Wipe from Top Left", "Slide in from Bottom", "Bars Left then Right",
                             "Curved Wipe from Left", "Vertical Blinds", "Rectangular Shred", "Sweep Clockwise",
                             "Push Left and Slide out", "Rotational Star", "Circular Wipe from Center"}) {
        TRoutineFrame none;
        none.Draw(RowOf(name), 0);
        for (int y = 0; y < 600; y += 3)
            for (int x = 0; x < 900; x += 3)
                ASSERT_EQ(Px(none.Canvas.get(), x, y)[0], 255) << name << " at " << x << "," << y;
    }
}

TEST(TransitionRoutinesInterop, ExpandIsPillowsBoxResize)
{
    kxtest::TempDir dir;
    TRoutineFrame f;
    f.Next = NoiseBitmap(900, 600, 11);
    f.Draw(RowOf("Expand from Left"), 50);
    kxtest::WriteFileBytes(dir.file("next.raw"), Raw(f.Next.get()));
    kxtest::WriteFileBytes(dir.file("out.raw"), Raw(f.Canvas.get()));
    int rc = 0;
    const std::string text = RunCheck("box", dir, rc);
    EXPECT_EQ(rc, 0) << text;
}

TEST(TransitionRoutinesInterop, ShapesArePixelCentreRasters)
{
    kxtest::TempDir dir;
    std::ostringstream list;
    int k = 0;
    const char* rows[] = {"Wipe diagonal from Top Left",   "Wipe diagonal from Bottom Right",
                          "Diagonal Sweep Clockwise",      "Starburst Clockwise from Center",
                          "Sweep Clockwise",               "Sweep Counter-Clockwise",
                          "Rotational Rectangle",          "Rotational Star"};
    for (const char* name : rows)
        for (int p : {0, 1, 13, 50, 77, 100}) {
            for (auto [w, h] : {std::pair{90, 60}, std::pair{61, 97}}) {
                TRoutineFrame f;
                f.Canvas = Solid(w, h, 255, 0, 0);
                f.Next = Solid(w, h, 0, 255, 0);
                f.Draw(RowOf(name), p);
                std::string mask;
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        mask.push_back(f.Green(x, y) ? 1 : 0);
                kxtest::WriteFileBytes(dir.file("mask_" + std::to_string(k) + ".raw"), mask);
                list << k << ' ' << RowOf(name) << ' ' << w << ' ' << h << ' ' << p << '\n';
                ++k;
            }
        }
    kxtest::WriteFileBytes(dir.file("cases.txt"), list.str());
    int rc = 0;
    const std::string text = RunCheck("shapes", dir, rc);
    EXPECT_EQ(rc, 0) << text;
    EXPECT_NE(text.find("checked " + std::to_string(k) + " cases"), std::string::npos) << text;
}

TEST(TransitionRoutines, PushAndUnroll)
{
    // The push moves what the canvas shows: twice at P 10 moves it by 2 dx = 180.
    TRoutineFrame push;
    push.Canvas = NoiseBitmap(900, 600, 21);
    auto before = std::make_unique<TBitmap>();
    before->Assign(push.Canvas.get());
    push.Draw(RowOf("Push Right and Slide out"), 10);
    push.Draw(RowOf("Push Right and Slide out"), 10);
    EXPECT_EQ(std::memcmp(Px(push.Canvas.get(), 180, 40), Px(before.get(), 0, 40), 3 * 720), 0);
    EXPECT_TRUE(push.Green(0, 0) && push.Green(179, 599));

    // Unroll from Left at P 50: dx 450, a rolled strip of W div 10 = 90 columns right of it,
    // showing columns 540..630 of the target mirrored (over two more columns).
    TRoutineFrame unroll;
    unroll.Next = Solid(900, 600, 0, 0, 0);
    for (int y = 0; y < 600; ++y) {
        uint8_t* row = unroll.Next->ScanLine(y);
        for (int x = 0; x < 900; ++x)
            row[x * 3 + 1] = uint8_t(x / 4);
    }
    unroll.Draw(RowOf("Unroll from Left"), 50);
    const TBitmap* c = unroll.Canvas.get();
    EXPECT_EQ(Px(c, 449, 9)[1], 449 / 4);  // copied in place
    EXPECT_GT(Px(c, 452, 9)[1], Px(c, 538, 9)[1]);
    EXPECT_NEAR(Px(c, 452, 9)[1], 630 / 4, 2);
    EXPECT_NEAR(Px(c, 538, 9)[1], 540 / 4, 2);
    EXPECT_EQ(Px(c, 560, 9)[0], 255);  // past the strip: untouched
}

}  // namespace
