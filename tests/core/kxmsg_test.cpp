// The message table: storing words, the English fallback and the row of the system locale.
#include <gtest/gtest.h>

#include <QLocale>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/kxmsg.h"
#include "test_support.h"

using namespace Kxcoreutils;

namespace {

std::string Marker(int Language, int Word) { return "L" + std::to_string(Language) + "W" + std::to_string(Word); }

// Runs with an empty table and puts the process's table back afterwards.
class KxmsgTable : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int l = 0; l < kxLanguageCount; ++l)
            for (int w = 0; w < kxWordCount; ++w) {
                FSaved[l][w] = kxMessages[l][w];
                kxMessages[l][w].clear();
            }
    }
    void TearDown() override
    {
        for (int l = 0; l < kxLanguageCount; ++l)
            for (int w = 0; w < kxWordCount; ++w)
                kxMessages[l][w] = FSaved[l][w];
    }
    // Every word of rows msEnglish..msChineseTraditional, as the built-in table does.
    static void FillBuiltInRows()
    {
        for (int l = msEnglish; l <= msChineseTraditional; ++l)
            for (int w = 0; w < kxWordCount; ++w)
                KXSetTranslationWord(TMsgLanguage(l), TMsgLanguageWords(w), Marker(l, w));
    }

private:
    std::string FSaved[kxLanguageCount][kxWordCount];
};

}  // namespace

TEST(KxmsgIds, WordsKeepTheirTableOrder)
{
    EXPECT_EQ(KXMSG_PREVIEW, 0);
    EXPECT_EQ(KXMSG_OK, 3);
    EXPECT_EQ(KXMSG_LEFT, 29);
    EXPECT_EQ(KXMSG_SCANNDEDDOCUMENTINFO, 50);
    EXPECT_EQ(KXMSG_CLOSE, 78);
    EXPECT_EQ(KXMSG_VALUE2, 103);
    EXPECT_EQ(KXMSG_CLOSE2, 119);
    EXPECT_EQ(KXMSG_RATE, 123);
    EXPECT_EQ(KXMSG_ALLFILES, 132);
    EXPECT_EQ(kxWordCount, 133);
    // The flat layout callers index: entry L x 133 + W.
    EXPECT_EQ(&kxMessages[msPolish][KXMSG_RATE], &kxMessages[0][0] + msPolish * 133 + 123);
}

TEST_F(KxmsgTable, ExplicitLanguageReturnsItsOwnText)
{
    FillBuiltInRows();
    for (int l = msEnglish; l <= msChineseTraditional; ++l)
        for (int w : {0, 3, 77, 132})
            EXPECT_EQ(kxmsg(TMsgLanguageWords(w), TMsgLanguage(l)), Marker(l, w)) << l << " " << w;
}

TEST_F(KxmsgTable, MissingTextFallsBackToEnglish)
{
    FillBuiltInRows();
    // The built-in Polish row lacks the rate caption.
    kxMessages[msPolish][KXMSG_RATE].clear();
    EXPECT_EQ(kxmsg(KXMSG_RATE, msPolish), Marker(msEnglish, KXMSG_RATE));
    EXPECT_EQ(kxmsg(KXMSG_OK, msPolish), Marker(msPolish, KXMSG_OK));

    // Missing from English too: an empty caption.
    kxMessages[msEnglish][KXMSG_RATE].clear();
    EXPECT_EQ(kxmsg(KXMSG_RATE, msPolish), "");
    EXPECT_EQ(kxmsg(KXMSG_RATE, msEnglish), "");
}

TEST_F(KxmsgTable, UserRowIsEnglishUntilWordsAreSet)
{
    FillBuiltInRows();
    for (int w = 0; w < kxWordCount; ++w)
        ASSERT_EQ(kxmsg(TMsgLanguageWords(w), msUser), Marker(msEnglish, w)) << w;

    KXSetTranslationWord(msUser, KXMSG_OK, "Va bene");
    EXPECT_EQ(kxmsg(KXMSG_OK, msUser), "Va bene");
    for (int w = 0; w < kxWordCount; ++w) {
        if (w != KXMSG_OK) {
            ASSERT_EQ(kxmsg(TMsgLanguageWords(w), msUser), Marker(msEnglish, w)) << w;
        }
    }

    // Setting a word again replaces it; setting it empty brings English back.
    KXSetTranslationWord(msUser, KXMSG_OK, "D'accord");
    EXPECT_EQ(kxmsg(KXMSG_OK, msUser), "D'accord");
    KXSetTranslationWord(msUser, KXMSG_OK, "");
    EXPECT_EQ(kxmsg(KXMSG_OK, msUser), Marker(msEnglish, KXMSG_OK));
}

TEST_F(KxmsgTable, SystemRowIsNeverReadAndIdsOutsideTheTableAreHarmless)
{
    FillBuiltInRows();
    KXSetTranslationWord(msSystem, KXMSG_OK, "never shown");
    EXPECT_EQ(kxMessages[msSystem][KXMSG_OK], "never shown");
    EXPECT_EQ(kxmsg(KXMSG_OK, msSystem), Marker(KXSystemMsgLanguage(), KXMSG_OK));

    KXSetTranslationWord(TMsgLanguage(19), KXMSG_OK, "x");
    KXSetTranslationWord(TMsgLanguage(-1), KXMSG_OK, "x");
    KXSetTranslationWord(msUser, TMsgLanguageWords(133), "x");
    KXSetTranslationWord(msUser, TMsgLanguageWords(-1), "x");
    EXPECT_EQ(kxmsg(TMsgLanguageWords(133), msEnglish), "");
    EXPECT_EQ(kxmsg(TMsgLanguageWords(-1), msEnglish), "");
    EXPECT_EQ(kxmsg(KXMSG_OK, TMsgLanguage(19)), "");
    EXPECT_EQ(kxmsg(KXMSG_OK, TMsgLanguage(-7)), "");
    EXPECT_EQ(kxMessages[msUser][KXMSG_OK], "");
}

TEST(KxmsgLocale, RowOfEachLocale)
{
    struct Case {
        const char* Name;
        TMsgLanguage Row;
    };
    const Case Cases[] = {
        {"zh_TW", msChineseTraditional}, {"zh_CN", msChinese},  {"zh_HK", msEnglish},
        {"zh_SG", msEnglish},            {"zh_MO", msEnglish},  {"cs_CZ", msCzech},
        {"de_DE", msGerman},             {"de_AT", msGerman},   {"el_GR", msGreek},
        {"en_US", msEnglish},            {"en_GB", msEnglish},  {"es_ES", msSpanish},
        {"es_MX", msSpanish},            {"fi_FI", msFinnish},  {"fr_FR", msFrench},
        {"fr_CA", msFrench},             {"it_IT", msItalian},  {"ja_JP", msJapanese},
        {"nl_NL", msDutch},              {"nl_BE", msDutch},    {"pl_PL", msPolish},
        {"pt_BR", msPortuguese},         {"pt_PT", msPortuguese}, {"ru_RU", msRussian},
        {"sv_SE", msSwedish},            {"fa_IR", msFarsi},    {"ko_KR", msEnglish},
        {"tr_TR", msEnglish},            {"hu_HU", msEnglish},  {"C", msEnglish},
    };
    for (const Case& c : Cases)
        EXPECT_EQ(KXMsgLanguageOfLocale(QLocale(QString::fromLatin1(c.Name))), c.Row) << c.Name;
    // Explicit script and territory rather than a name.
    EXPECT_EQ(KXMsgLanguageOfLocale(QLocale(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::Taiwan)),
              msChineseTraditional);
    EXPECT_EQ(KXMsgLanguageOfLocale(QLocale(QLocale::Chinese, QLocale::TraditionalHanScript, QLocale::HongKong)),
              msEnglish);
}

// The parent runs this test again in child processes with another LANG; a child fills
// the table, prints what msSystem gives and leaves.
TEST(KxmsgLocale, SystemLanguageFollowsTheProcessLocale)
{
    if (const char* child = std::getenv("KX_KXMSG_CHILD"); child && *child) {
        // Only English has the rate caption (library start filled the built-in rows).
        for (int l = msEnglish; l <= msChineseTraditional; ++l) {
            KXSetTranslationWord(TMsgLanguage(l), KXMSG_OK, Marker(l, KXMSG_OK));
            KXSetTranslationWord(TMsgLanguage(l), KXMSG_RATE, "");
        }
        KXSetTranslationWord(msEnglish, KXMSG_RATE, "Rate");
        std::printf("\nKXMSG-ROW=%d OK=%s RATE=%s\n", int(KXSystemMsgLanguage()), kxmsg(KXMSG_OK, msSystem).c_str(),
                    kxmsg(KXMSG_RATE, msSystem).c_str());
        std::fflush(stdout);
        return;
    }

    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    struct Case {
        const char* Lang;
        TMsgLanguage Row;
    };
    const Case Cases[] = {
        {"pt_BR.UTF-8", msPortuguese}, {"ko_KR.UTF-8", msEnglish}, {"zh_HK.UTF-8", msEnglish},
        {"zh_TW.UTF-8", msChineseTraditional}, {"zh_CN.UTF-8", msChinese}, {"pl_PL.UTF-8", msPolish},
        {"fa_IR.UTF-8", msFarsi},
    };
    for (const Case& c : Cases) {
        const std::string cmd = std::string("env -u LC_ALL -u LC_MESSAGES -u LC_NUMERIC -u LANGUAGE LANG=") + c.Lang +
                                " KX_KXMSG_CHILD=1 QT_QPA_PLATFORM=offscreen '" + self +
                                "' --gtest_filter=KxmsgLocale.SystemLanguageFollowsTheProcessLocale 2>/dev/null";
        std::string out;
        ASSERT_EQ(kxtest::RunCommand(cmd, &out), 0) << c.Lang << "\n" << out;
        const std::string expected = "KXMSG-ROW=" + std::to_string(int(c.Row)) + " OK=" + Marker(c.Row, KXMSG_OK) +
                                     " RATE=Rate\n";
        // The locale's row lacks the rate caption: English, not a blank.
        EXPECT_NE(out.find(expected), std::string::npos) << c.Lang << " expected " << expected << " in\n" << out;
    }
}
