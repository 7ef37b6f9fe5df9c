// A scanner source that lies: sizes, strips, containers, strings and bitmap handles that do
// not hold what they claim. Every session fails cleanly and closes the manager.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "acquire/imscan.h"
#include "codecs/ioparams.h"
#include "core/bitmap.h"
#include "io/twainparams.h"
#include "twain_support.h"

using kxtest::TwainEnv;

namespace {

bool Session(TwainEnv& Env, const std::string& Scenario, bool Multi, int Mode, TIOParamsVals* IO = nullptr)
{
    Env.Scenario(Scenario);
    TKXTWainParams p(nullptr);
    p.ShowSourceDialog = false;
    p.SetBufferedTransfer(Mode == 1);
    TKXBitmap b;
    int pages = 0;
    const bool ok = Imscan::KXTW_Acquire(
        Multi ? nullptr : &b, Multi, [&](TKXBitmap*, TIOParamsVals*&) { ++pages; }, &p, IO, nullptr, p.Shared(),
        nullptr, false);
    EXPECT_EQ(Env.Trace().back(), "PARENT CLOSEDSM SUCCESS");
    return ok && (!Multi || pages > 0);
}

}  // namespace

TEST(HostileTwain, StripsAndSizesThatDoNotFit)
{
    TwainEnv env;
    env.Pages(40, 30);
    const std::string page = "page file=" + env.P("rgb.ppm");
    struct {
        const char* Name;
        std::string Scenario;
        bool Multi;
        int Mode;
    } cases[] = {
        {"width 0", page + " infow=0\n", false, 1},
        {"height 0", page + " infoh=0\n", false, 1},
        {"past the pixel limit", page + " infow=100000 infoh=100000\n", false, 1},
        {"past the pixel limit, multi", page + " infow=100000 infoh=100000\n", true, 1},
        {"rows past the bytes written", "bad rows_overrun\n" + page + "\n", false, 1},
        {"bytes written past the block", "bad written_over\n" + page + "\n", false, 1},
        {"row shorter than its pixels", "bad short_bpr\n" + page + "\n", false, 1},
        {"never done", "bad endless\n" + page + "\n", false, 1},
        {"multi strip above the first", "strip 1000\nbad yoffset_below\n" + page + " yoffset=100\n", true, 1},
        {"bitmap header past its block", "bad dib_header\n" + page + "\n", false, 0},
        {"bitmap rows past their block", "bad dib_rows\n" + page + "\n", false, 0},
        {"bitmap past its block, multi", "bad dib_rows\n" + page + "\n", true, 0},
        {"undefined size, multi native", page + " undefined=1\n", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_FALSE(Session(env, "sources Scan A\nstrip 2000\n" + c.Scenario, c.Multi, c.Mode));
    }
}

TEST(HostileTwain, UndefinedLengthPastTheByteLimit)
{
    TwainEnv env;
    env.Pages(40, 30);
    const int64_t old = kxgMaxImageBytes;
    kxgMaxImageBytes = 10000;
    EXPECT_FALSE(Session(env, "sources Scan A\nstrip 2000\nbad endless\npage file=" + env.P("rgb.ppm") + " undefined=1\n",
                     false, 1));
    kxgMaxImageBytes = old;
}

TEST(HostileTwain, ContainersAndStrings)
{
    TwainEnv env;
    env.Pages(16, 8);
    const std::string page = "page file=" + env.P("rgb.ppm") + " caption=Page one\n";
    for (const char* bad : {"enum_index", "enum_count"}) {
        SCOPED_TRACE(bad);
        env.Scenario(std::string("sources Scan A\nbad ") + bad + "\n" + page);
        TKXTWainParams p(nullptr);
        ASSERT_TRUE(p.GetFromScanner());
        // Unreadable containers leave the lists empty or at their fallbacks.
        EXPECT_EQ(p.XResolution()->GetCount(), 0);
        EXPECT_EQ(p.XScaling()->GetItem(0), 1.0);
        EXPECT_TRUE(Session(env, std::string("sources Scan A\nbad ") + bad + "\n" + page, false, 1));
    }
    TIOParamsVals io;
    EXPECT_TRUE(Session(env, "sources Scan A\n" + page, false, 1, &io));
    EXPECT_EQ(io.FILENAME, "Page one");
    // A caption without its end is read only as far as its block goes.
    EXPECT_TRUE(Session(env, "sources Scan A\nbad string\n" + page, false, 1, &io));
    EXPECT_EQ(io.FILENAME, std::string(20, 'x'));
}

TEST(HostileTwain, ThousandsOfSources)
{
    TwainEnv env;
    env.Scenario("many 2000\n");
    TKXTWainParams p(nullptr);
    EXPECT_EQ(p.SourceCount(), 1000);
}
