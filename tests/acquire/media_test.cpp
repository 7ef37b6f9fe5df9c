// The capture object's tables, device and codec lists, and the formats of a connected
// device.
#include <gtest/gtest.h>

#include "acquire/directshow.h"
#include "acquire/media/mediatypes.h"
#include "media_support.h"

using namespace Kxds;

TEST(MediaTables, EverySubtypeRoundTripsAndStrangersFallBack)
{
    for (int i = 0; i < KXSubtypeCount; ++i) {
        const std::string name = KXSubtypeRowName(i);
        ASSERT_FALSE(name.empty()) << i;
        EXPECT_EQ(KXSubtypeName(KXSubtypeGUID(name)), name);
    }
    EXPECT_EQ(KXGuidToString(KXSubtypeGUID("RGB24")), "{E436EB7D-524F-11CE-9F53-0020AF0BA770}");
    EXPECT_EQ(KXGuidToString(KXSubtypeGUID("MJPG")), "{47504A4D-0000-0010-8000-00AA00389B71}");
    EXPECT_EQ(KXGuidToString(KXSubtypeGUID("ARGB32")), "{773C9AC0-3274-11D0-B724-00AA006C1A01}");
    EXPECT_EQ(KXSubtypeGUID("no such"), KXSubtypeGUID("CLPL"));
    EXPECT_EQ(KXSubtypeName(KXFourCCSubtype("ZZZZ")), "");
}

TEST(MediaTables, VideoStandardNames)
{
    const struct {
        uint32_t Mask;
        const char* Text;
    } cases[] = {
        {0x0, ""},
        {0x30, "PAL_B PAL_D"},
        {0x1, "NTSC_M"},
        {0x100001, "NTSC_M PAL_N_COMBO"},
        {0x40, ""},  // no row holds this bit
        {0x1FFFFF, "NTSC_M NTSC_M_J NTSC_433 PAL_B PAL_D PAL_H PAL_I PAL_M PAL_N PAL_60 SECAM_B SECAM_D SECAM_G "
                   "SECAM_H SECAM_K SECAM_K1 SECAM_L SECAM_L1 PAL_N_COMBO"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(KXVideoStandardNames(c.Mask), c.Text) << std::hex << c.Mask;
}

TEST(MediaDevices, ListsComeFromTheModulesAndTheAVILayer)
{
    {
        kxtest::MediaEnv env;
        TKXDirectShow ds;
        EXPECT_EQ(ds.GetVideoInputs(), (std::vector<std::string>{"Lineshift Sim Camera", "Lineshift Sim Camera",
                                                                  "Lineshift Sim Tuner"}));
        EXPECT_TRUE(ds.GetAudioInputs().empty());
        EXPECT_TRUE(ds.GetAudioCodecs().empty());
        ASSERT_GE(ds.GetVideoCodecs().size(), 2u);
    }
    // Without modules there is no device, and a graph without source does nothing.
    TKXDirectShow none;
    EXPECT_TRUE(none.GetVideoInputs().empty());
    none.SetVideoInput(0, 0);
    EXPECT_FALSE(none.GetGraphCreated());
    EXPECT_EQ(none.GetState(), gsStopped);
    EXPECT_TRUE(none.GetEndOfStream());
    none.Connect();
    EXPECT_TRUE(none.GetGraphCreated());
    none.Run();
    EXPECT_EQ(none.GetDuration(), 0);
    EXPECT_EQ(none.GetXTimeFormat(), tfNone);
    EXPECT_FALSE(none.Step(1));
}

TEST(MediaDevices, FormatsOfTheConnectedDevice)
{
    kxtest::MediaEnv env;
    TKXDirectShow ds;
    ds.SetVideoInput(2, 0);
    ds.Connect();
    ASSERT_EQ(ds.GetVideoFormatsCount(), 3);
    EXPECT_EQ(ds.GetVideoFormats(0)->Format, "RGB24");
    EXPECT_EQ(ds.GetVideoFormats(0)->VideoStandard, "PAL_B PAL_D");
    EXPECT_EQ(ds.GetVideoFormats(0)->MaxWidth, 640);
    EXPECT_EQ(ds.GetVideoFormats(0)->GranularityY, 8);
    EXPECT_EQ(ds.GetVideoFormats(1)->Format, "MJPG");
    EXPECT_EQ(ds.GetVideoFormats(2)->Format, "");  // a subtype of no row
    EXPECT_EQ(ds.GetVideoFormats(3), nullptr);
    EXPECT_EQ(ds.GetVideoFormats(-1), nullptr);
    int w = 0, h = 0;
    std::string f;
    ds.GetCurrentVideoFormat(w, h, f);
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 240);
    EXPECT_EQ(f, "RGB24");
    EXPECT_EQ(ds.GetAverageTimePerFrame(), 100000);  // 100 frames a second
    // An unknown name asks for the first row's subtype.
    ds.SetCurrentVideoFormat(160, 120, "no such");
    ds.GetCurrentVideoFormat(w, h, f);
    EXPECT_EQ(w, 160);
    EXPECT_EQ(f, "CLPL");
    ds.SetCurrentVideoFormat(176, 144, "");
    ds.GetCurrentVideoFormat(w, h, f);
    EXPECT_EQ(w, 176);
    EXPECT_EQ(f, "CLPL");  // an empty name keeps the subtype
    // A live source cannot seek; property pages, crossbar and tuner are not there.
    EXPECT_EQ(ds.GetDuration(), 0);
    EXPECT_EQ(ds.GetRate(), 0);
    EXPECT_FALSE(ds.ShowPropertyPages(kxpVideoInput, kxtFilter, true));
    EXPECT_TRUE(ds.GetVideoInputSources().empty());
    EXPECT_FALSE(ds.TunerFindSignal());
    // Disconnect keeps the choice: the next graph has the same device.
    ds.Disconnect();
    EXPECT_FALSE(ds.GetGraphCreated());
    ds.Connect();
    EXPECT_EQ(ds.GetVideoFormatsCount(), 3);
}

TEST(MediaDevices, InputChoiceByNameAndInstance)
{
    kxtest::MediaEnv env;
    TKXDirectShow ds;
    // Index past the list, or an instance the name does not have: nothing changes.
    ds.SetVideoInput(5, 0);
    ds.SetVideoInput(2, 1);
    ds.Connect();
    EXPECT_EQ(ds.GetVideoFormatsCount(), 0);  // still no device
    ds.SetVideoInput(0, 1);
    ds.Connect();
    EXPECT_EQ(ds.GetVideoFormatsCount(), 3);
    ds.SetVideoInput(-1, 0);
    ds.Connect();
    EXPECT_EQ(ds.GetVideoFormatsCount(), 0);
}
