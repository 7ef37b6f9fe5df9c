// The built-in dialog words: the English row, completeness, lookups and code pages.
#include <gtest/gtest.h>

#include <iconv.h>

#include <cstddef>
#include <iterator>
#include <string>
#include <utility>

#include "core/coredefs.h"
#include "core/kxmsg.h"
#include "dialogs/words.h"

using Kxcoreutils::kxmsg;
using Kxcoreutils::KXSetTranslationWord;

namespace {

// Every test starts from the table as start-up leaves it and hands it back that way.
class DialogWords : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    void TearDown() override { Reset(); }

    static void Reset()
    {
        for (auto& Row : kxMessages)
            for (auto& Text : Row)
                Text.clear();
        Kxwords::KXSetDefaultTranslationWords();
    }
};

// Converts Text between two encodings; false when a character has no place in the target.
bool Convert(const std::string& Text, const char* From, const char* To, std::string& Out)
{
    iconv_t Cd = iconv_open(To, From);
    if (Cd == reinterpret_cast<iconv_t>(-1))
        return false;
    std::string In = Text;
    Out.assign(In.size() * 4 + 16, '\0');
    char* Src = In.data();
    size_t SrcLeft = In.size();
    char* Dst = Out.data();
    size_t DstLeft = Out.size();
    const size_t Rc = iconv(Cd, &Src, &SrcLeft, &Dst, &DstLeft);
    iconv_close(Cd);
    if (Rc == static_cast<size_t>(-1) || SrcLeft != 0)
        return false;
    Out.resize(Out.size() - DstLeft);
    return true;
}

}  // namespace

TEST_F(DialogWords, EnglishRowIsTheListedTable)
{
    const std::pair<TMsgLanguageWords, const char*> Expected[] = {
    {KXMSG_PREVIEW, "Preview"},
    {KXMSG_SOURCE, "Original"},
    {KXMSG_RESULT, "Result"},
    {KXMSG_OK, "OK"},
    {KXMSG_CANCEL, "Cancel"},
    {KXMSG_LOCKPREVIEW, "Lock preview"},
    {KXMSG_COPYRESULTTOSOURCE, "Copy Result to Original"},
    {KXMSG_CONTRAST, "Contrast"},
    {KXMSG_BRIGHTNESS, "Brightness"},
    {KXMSG_HUE, "Hue"},
    {KXMSG_SATURATION, "Saturation"},
    {KXMSG_VALUE, "Value"},
    {KXMSG_BASECOLOR, "Base color"},
    {KXMSG_NEWCOLOR, "New color"},
    {KXMSG_LUMINOSITY, "Luminosity"},
    {KXMSG_RED, "Red"},
    {KXMSG_GREEN, "Green"},
    {KXMSG_BLUE, "Blue"},
    {KXMSG_FILTERVALUES, "Filter values"},
    {KXMSG_PRESETS, "Presets"},
    {KXMSG_DIVISOR, "Divisor"},
    {KXMSG_LOAD, "Load"},
    {KXMSG_SAVE, "Save"},
    {KXMSG_EQUALIZATION, "Equalization"},
    {KXMSG_THRESHOLD, "Threshold"},
    {KXMSG_EQUALIZE, "Equalize"},
    {KXMSG_HISTOGRAM, "Histogram"},
    {KXMSG_GRAY, "Gray"},
    {KXMSG_LIGHT, "Light"},
    {KXMSG_LEFT, "Left"},
    {KXMSG_TOP, "Top"},
    {KXMSG_WIDTH, "Width"},
    {KXMSG_HEIGHT, "Height"},
    {KXMSG_COLOR, "Color"},
    {KXMSG_SOURCEIMAGEQUANTITY, "Original image quantity"},
    {KXMSG_LENS, "Lens"},
    {KXMSG_REFRACTION, "Refraction"},
    {KXMSG_PARAMETERSPREVIEW, "Parameters Preview"},
    {KXMSG_QUALITY, "Quality"},
    {KXMSG_DCTMETHOD, "DCT method"},
    {KXMSG_SMOOTHINGFACTOR, "Smoothing factor"},
    {KXMSG_GRAYSCALE, "Gray scale"},
    {KXMSG_OPTIMALHUFFMAN, "Optimal Huffman"},
    {KXMSG_ORIGINALSIZE, "Original size"},
    {KXMSG_COMPRESSEDSIZE, "Compressed size"},
    {KXMSG_ADVANCED, "Advanced"},
    {KXMSG_PROGRESSIVE, "Progressive"},
    {KXMSG_COMPRESSION, "Compression"},
    {KXMSG_IMAGEINDEX, "Image index"},
    {KXMSG_PHOTOMETRIC, "Photometric"},
    {KXMSG_SCANNDEDDOCUMENTINFO, "Scanned document info"},
    {KXMSG_NAME, "Name"},
    {KXMSG_DESCRIPTION, "Description"},
    {KXMSG_PAGENAME, "Page name"},
    {KXMSG_PAGENUMBER, "Page number"},
    {KXMSG_OF, "of"},
    {KXMSG_HORIZPOSITIONINCH, "Horiz. Position (inch)"},
    {KXMSG_VERTPOSITIONINCH, "Vert. Position (inch)"},
    {KXMSG_COLORS, "Colors"},
    {KXMSG_TRANSPARENT, "Transparent"},
    {KXMSG_TRANSPARENTCOLOR, "Transparent color"},
    {KXMSG_INTERLACED, "Interlaced"},
    {KXMSG_BACKGROUND, "Background"},
    {KXMSG_HORIZPOSITION, "Horiz. Position"},
    {KXMSG_VERTPOSITION, "Vert. Position"},
    {KXMSG_DELAYTIME, "Delay time"},
    {KXMSG_FILTER, "Filter"},
    {KXMSG_WAVE, "Wave"},
    {KXMSG_AMPLITUDE, "Amplitude"},
    {KXMSG_WAVELENGTH, "Wave length"},
    {KXMSG_PHASE, "Phase"},
    {KXMSG_REFLECTIVE, "Reflective"},
    {KXMSG_USERFILTER, "User filter"},
    {KXMSG_MORPHFILTER, "Morphing filters"},
    {KXMSG_WINDOWSIZE, "Window size"},
    {KXMSG_MAXIMUM, "Maximum"},
    {KXMSG_MINIMUM, "Minimum"},
    {KXMSG_OPEN, "Opening"},
    {KXMSG_CLOSE, "Closing"},
    {KXMSG_ROTATE, "Rotate"},
    {KXMSG_FLIP, "Flip"},
    {KXMSG_FLIPHOR, "Horizontal"},
    {KXMSG_FLIPVER, "Vertical"},
    {KXMSG_FREQUENCYDOMAINIMAGE, "Frequency domain image"},
    {KXMSG_SELECTTHEREGIONTOCLEAR, "Select the region to clean"},
    {KXMSG_CLEAR, "Clear"},
    {KXMSG_RESET, "Reset"},
    {KXMSG_ANIMATE, "Animate"},
    {KXMSG_LOADFILTER, "Load filter"},
    {KXMSG_SAVEFILTER, "Save filter"},
    {KXMSG_BUMPMAP, "Bump map"},
    {KXMSG_PRINT, "Print"},
    {KXMSG_MARGINS, "Margins"},
    {KXMSG_INCHES, "inches"},
    {KXMSG_RIGHT, "Right"},
    {KXMSG_BOTTOM, "Bottom"},
    {KXMSG_POSITION, "Position"},
    {KXMSG_SIZE, "Size"},
    {KXMSG_NORMAL, "Normal"},
    {KXMSG_FITTOPAGE, "Fit to page"},
    {KXMSG_STRETCHTOPAGE, "Stretch to page"},
    {KXMSG_SPECIFIEDSIZE, "Specified size"},
    {KXMSG_GAMMACORRECTION, "Gamma correction"},
    {KXMSG_VALUE2, "Value"},
    {KXMSG_PRINTSETUP, "Print Setup"},
    {KXMSG_LEFTMARGIN, "Left Margin"},
    {KXMSG_TOPMARGIN, "Top Margin"},
    {KXMSG_RIGHTMARGIN, "Right Margin"},
    {KXMSG_BOTTOMMARGIN, "Bottom Margin"},
    {KXMSG_LOCATIONSIZE, "Location/size"},
    {KXMSG_TOPLEFT, "Top Left"},
    {KXMSG_TOPCENTER, "Top Center"},
    {KXMSG_TOPRIGHT, "Top Right"},
    {KXMSG_CENTERLEFT, "Center Left"},
    {KXMSG_CENTER, "Center"},
    {KXMSG_CENTERRIGHT, "Center Right"},
    {KXMSG_BOTTOMLEFT, "Bottom Left"},
    {KXMSG_BOTTOMCENTER, "Bottom Center"},
    {KXMSG_BOTTOMRIGHT, "Bottom Right"},
    {KXMSG_CLOSE2, "Close"},
    {KXMSG_APPLY, "Apply"},
    {KXMSG_MEASUREUNITS, "Measure Units"},
    {KXMSG_UNITS, "Units"},
    {KXMSG_RATE, "Rate"},
    {KXMSG_ALLGRAPHICS, "All graphics"},
    {KXMSG_VIDEOFORWINDOWS, "Video for Windows"},
    {KXMSG_FILE, "File"},
    {KXMSG_MEM, "Mem"},
    {KXMSG_LOCKPREVIEWHINT, "Automatically updates your preview with the changes you have selected"},
    {KXMSG_PRINTALL, "Print All"},
    {KXMSG_PRINTSELECTED, "Print Selected"},
    {KXMSG_COMMONGRAPHICFILES, "Common Graphic Files"},
    {KXMSG_ALLFILES, "All Files"},
    };
    static_assert(std::size(Expected) == kxWordCount);
    size_t Bytes = 0;
    for (int i = 0; i < kxWordCount; ++i) {
        ASSERT_EQ(Expected[i].first, i) << "word ids out of order at " << i;
        EXPECT_EQ(kxMessages[msEnglish][i], Expected[i].second) << "word " << i;
        Bytes += kxMessages[msEnglish][i].size();
    }
    EXPECT_EQ(Bytes, 1326u);
    EXPECT_EQ(kxMessages[msEnglish][KXMSG_LOCKPREVIEWHINT].size(), 69u);
}

TEST_F(DialogWords, EveryBuiltInEntryIsSetSaveThePolishRate)
{
    for (int Lang = msEnglish; Lang <= msChineseTraditional; ++Lang)
        for (int Word = 0; Word < kxWordCount; ++Word) {
            const bool Gap = Lang == msPolish && Word == KXMSG_RATE;
            EXPECT_EQ(kxMessages[Lang][Word].empty(), Gap)
                << "language " << Lang << " word " << Word;
        }
    for (int Word = 0; Word < kxWordCount; ++Word) {
        EXPECT_TRUE(kxMessages[msSystem][Word].empty()) << Word;
        EXPECT_TRUE(kxMessages[msUser][Word].empty()) << Word;
    }
    // Each row is a translation, not a copy of the English one.
    for (int Lang = msItalian; Lang <= msChineseTraditional; ++Lang) {
        int SameAsEnglish = 0;
        for (int Word = 0; Word < kxWordCount; ++Word)
            SameAsEnglish += kxMessages[Lang][Word] == kxMessages[msEnglish][Word];
        EXPECT_LE(SameAsEnglish, 25) << "language " << Lang;
    }
}

TEST_F(DialogWords, LookupsOfTheListedWords)
{
    struct TCase {
        TMsgLanguage Language;
        TMsgLanguageWords Word;
        const char* Text;
    };
    const TCase Cases[] = {
        {msSpanish, KXMSG_OK, "Aceptar"},
        {msFrench, KXMSG_OK, "Ok"},
        {msEnglish, KXMSG_SOURCE, "Original"},
        {msEnglish, KXMSG_VALUE2, "Value"},
        {msPolish, KXMSG_RATE, "Rate"},  // no Polish text: the English one shows
        {msItalian, KXMSG_PREVIEW, "Anteprima"},
        {msGerman, KXMSG_PREVIEW, "Vorschau"},
        {msSpanish, KXMSG_PREVIEW, "Vista Previa"},
        {msPortuguese, KXMSG_PREVIEW, "Visualizar"},
        {msDutch, KXMSG_PREVIEW, "Voorbeeld"},
        {msSwedish, KXMSG_PREVIEW, "Granska"},
        {msFinnish, KXMSG_PREVIEW, "Esikatselu"},
        {msItalian, KXMSG_CANCEL, "Annulla"},
        {msGerman, KXMSG_CANCEL, "Abbrechen"},
        {msSpanish, KXMSG_CANCEL, "Cancelar"},
        {msPortuguese, KXMSG_CANCEL, "Cancelar"},
        {msDutch, KXMSG_CANCEL, "Annuleren"},
        {msSwedish, KXMSG_CANCEL, "Avbryt"},
        {msFinnish, KXMSG_CANCEL, "Peruuta"},
    };
    for (const TCase& c : Cases)
        EXPECT_EQ(kxmsg(c.Word, c.Language), c.Text)
            << "language " << c.Language << " word " << c.Word;
    EXPECT_TRUE(kxMessages[msPolish][KXMSG_RATE].empty());
}

TEST_F(DialogWords, EveryRowConvertsIntoItsCodePageAndBack)
{
    const std::pair<TMsgLanguage, const char*> Pages[] = {
        {msEnglish, "CP1252"},  {msItalian, "CP1252"},    {msGerman, "CP1252"},
        {msSpanish, "CP1252"},  {msFrench, "CP1252"},     {msPortuguese, "CP1252"},
        {msGreek, "CP1253"},    {msRussian, "CP1251"},    {msDutch, "ASCII"},
        {msSwedish, "CP1252"},  {msPolish, "CP1250"},     {msJapanese, "CP932"},
        {msCzech, "CP1250"},    {msFinnish, "CP1252"},    {msFarsi, "CP1256"},
        {msChinese, "GBK"},     {msChineseTraditional, "GBK"},
    };
    static_assert(std::size(Pages) == msChineseTraditional - msEnglish + 1);
    for (const auto& [Lang, Page] : Pages) {
        bool UsesC1 = false;  // a byte 0x80..0x9F of the code page
        for (int Word = 0; Word < kxWordCount; ++Word) {
            const std::string& Text = kxMessages[Lang][Word];
            std::string Bytes, Back;
            ASSERT_TRUE(Convert(Text, "UTF-8", Page, Bytes))
                << Page << " word " << Word << ": " << Text;
            ASSERT_TRUE(Convert(Bytes, Page, "UTF-8", Back)) << Page << " word " << Word;
            EXPECT_EQ(Back, Text) << Page << " word " << Word;
            for (unsigned char b : Bytes)
                UsesC1 = UsesC1 || (b >= 0x80 && b <= 0x9F);
            // No text is longer than the English Lock Preview hint, 69 characters.
            EXPECT_LE(Bytes.size(), 69u) << Page << " word " << Word << ": " << Text;
        }
        // Polish and Czech need the letters Windows-1250 keeps in 0x80..0x9F (s, z, t with marks).
        if (Lang == msPolish || Lang == msCzech) {
            EXPECT_TRUE(UsesC1) << Page;
        }
    }
    // The traditional row has characters of its own, not the simplified ones.
    int Differ = 0;
    for (int Word = 0; Word < kxWordCount; ++Word)
        Differ += kxMessages[msChinese][Word] != kxMessages[msChineseTraditional][Word];
    EXPECT_GE(Differ, 50);
    EXPECT_EQ(kxMessages[msChineseTraditional][KXMSG_PREVIEW], "預覽");
    EXPECT_EQ(kxMessages[msChinese][KXMSG_PREVIEW], "预览");
}

TEST_F(DialogWords, ASecondCallRestoresTheBuiltInsOnly)
{
    KXSetTranslationWord(msGerman, KXMSG_PREVIEW, "Ansicht");
    KXSetTranslationWord(msChineseTraditional, KXMSG_ALLFILES, "x");
    KXSetTranslationWord(msUser, KXMSG_PREVIEW, "Look");
    KXSetTranslationWord(msPolish, KXMSG_RATE, "Stopa");
    Kxwords::KXSetDefaultTranslationWords();
    EXPECT_EQ(kxMessages[msGerman][KXMSG_PREVIEW], "Vorschau");
    EXPECT_EQ(kxMessages[msChineseTraditional][KXMSG_ALLFILES], "所有檔案");
    EXPECT_EQ(kxMessages[msUser][KXMSG_PREVIEW], "Look");
    EXPECT_EQ(kxmsg(KXMSG_RATE, msPolish), "Stopa");
}
