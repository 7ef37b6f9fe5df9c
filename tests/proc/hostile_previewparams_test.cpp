// The preview parameter block read from streams of every length and from random bytes,
// and the preview call on images the dialog cannot be given.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "platform/stream.h"
#include "proc/previewparams.h"
#include "test_support.h"

TEST(HostilePreviewParams, EveryLengthAndRandomBlocksReadAndRoundTrip)
{
    std::mt19937 rng(27);
    for (int n = 0; n <= 240; ++n) {
        std::string bytes(static_cast<size_t>(n), '\0');
        for (char& c : bytes)
            c = static_cast<char>(rng());
        TIPDialogParams p;
        kxtest::TBytesStream in(bytes);
        p.LoadFromStream(&in);
        // Doubles are kept as read (NaN and infinities too) and written back unchanged;
        // Boolean bytes come back as 0 or 1.
        TMemoryStream out;
        p.SaveToStream(&out);
        ASSERT_EQ(out.GetSize(), 221);
        const auto* o = static_cast<const uint8_t*>(out.Memory());
        for (int i = 0; i < std::min(n, 221); ++i) {
            const bool flag = i == 120 || i == 148 || i == 164 || i == 220;
            const uint8_t want = flag ? (bytes[static_cast<size_t>(i)] != 0) : uint8_t(bytes[static_cast<size_t>(i)]);
            ASSERT_EQ(o[i], want) << n << " @" << i;
        }
        for (const char* key : {"LENS_REF", "ROTATE_ANGLE", "GAMMACORRECTION_VALUE", "BUMPMAP_COL",
                                "USERFILTER_VALUES11", "FFT_GRAYSCALE"})
            EXPECT_FALSE(p.GetProperty(key).empty());
    }
}

TEST(HostilePreviewParams, ExtremeValueTexts)
{
    TIPDialogParams p;
    for (const char* v : {"2147483648", "-2147483649", "nan", "inf", "-inf", "1e400", "", ",", "1,2,3,4,5",
                          "999,-5,abc", "\x01\x02", "0x10"}) {
        for (const char* key : {"WAVE_AMPLITUDE", "LENS_REF", "ROTATE_ANGLE", "BUMPMAP_COL", "LENS_AUTO",
                                "USERFILTER_VALUES00"})
            p.SetProperty(key, v);
    }
    EXPECT_EQ(p.GetProperty("WAVE_AMPLITUDE"), "0");
    EXPECT_EQ(p.GetProperty("LENS_REF"), "1.7");
    EXPECT_EQ(p.GetProperty("BUMPMAP_COL"), "0,0,0");
}
