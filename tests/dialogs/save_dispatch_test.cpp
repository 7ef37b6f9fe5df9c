// Saving by name: every extension the open and save dialogs offer, and every one a built-in
// format lists, reaches the save member of its format (or none, for formats without a
// writer), in any case.
#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <regex>
#include <set>
#include <string>

#include "codecs/formats.h"
#include "core/sysutils.h"
#include "dialogs/opendialog.h"
#include "dialogs/savedialog.h"
#include "io/kestrixio.h"

namespace {

using M = TKestrixIO::TSaveFileMember;

// Extension -> the member that saves it; nullptr: refused (no writer for the format).
const std::map<std::string, M>& Expected()
{
    static const std::map<std::string, M> table = {
        {"jpg", &TKestrixIO::SaveToFileJpeg}, {"jpeg", &TKestrixIO::SaveToFileJpeg},
        {"jpe", &TKestrixIO::SaveToFileJpeg}, {"jif", &TKestrixIO::SaveToFileJpeg},
        {"jp2", &TKestrixIO::SaveToFileJP2},  {"j2k", &TKestrixIO::SaveToFileJ2K},
        {"jpc", &TKestrixIO::SaveToFileJ2K},  {"j2c", &TKestrixIO::SaveToFileJ2K},
        {"pcx", &TKestrixIO::SaveToFilePCX},  {"dcx", &TKestrixIO::SaveToFileDCX},
        {"gif", &TKestrixIO::SaveToFileGIF},  {"tif", &TKestrixIO::SaveToFileTIFF},
        {"tiff", &TKestrixIO::SaveToFileTIFF}, {"fax", &TKestrixIO::SaveToFileTIFF},
        {"g3f", &TKestrixIO::SaveToFileTIFF}, {"g3n", &TKestrixIO::SaveToFileTIFF},
        {"xif", &TKestrixIO::SaveToFileTIFF},  // listed by the TIFF row
        {"png", &TKestrixIO::SaveToFilePNG},  {"bmp", &TKestrixIO::SaveToFileBMP},
        {"dib", &TKestrixIO::SaveToFileBMP},  {"rle", &TKestrixIO::SaveToFileBMP},
        {"tga", &TKestrixIO::SaveToFileTGA},  {"targa", &TKestrixIO::SaveToFileTGA},
        {"vda", &TKestrixIO::SaveToFileTGA},  {"icb", &TKestrixIO::SaveToFileTGA},
        {"vst", &TKestrixIO::SaveToFileTGA},  {"win", &TKestrixIO::SaveToFileTGA},
        {"pix", &TKestrixIO::SaveToFileTGA},  // listed by the Targa row
        {"pxm", &TKestrixIO::SaveToFilePXM},  {"pbm", &TKestrixIO::SaveToFilePXM},
        {"pgm", &TKestrixIO::SaveToFilePXM},  {"ppm", &TKestrixIO::SaveToFilePXM},
        {"ico", &TKestrixIO::SaveToFileICO},  {"wbmp", &TKestrixIO::SaveToFileWBMP},
        {"ps", &TKestrixIO::SaveToFilePS},    {"eps", &TKestrixIO::SaveToFilePS},
        {"pdf", &TKestrixIO::SaveToFilePDF},
        // No writer: cursors, metafiles, camera RAW, video.
        {"cur", nullptr}, {"wmf", nullptr}, {"emf", nullptr}, {"crw", nullptr}, {"cr2", nullptr},
        {"nef", nullptr}, {"raw", nullptr}, {"pef", nullptr}, {"raf", nullptr}, {"x3f", nullptr},
        {"bay", nullptr}, {"orf", nullptr}, {"srf", nullptr}, {"mrw", nullptr}, {"dcr", nullptr},
        {"avi", nullptr}, {"mpeg", nullptr}, {"mpg", nullptr}, {"wmv", nullptr},
    };
    return table;
}

void AddPatterns(const std::string& Filter, std::set<std::string>& Exts)
{
    const std::regex pattern(R"(\*\.([A-Za-z0-9]+))");
    for (std::sregex_iterator it(Filter.begin(), Filter.end(), pattern), end; it != end; ++it)
        Exts.insert(Kxcoreutils::KXAsciiLower((*it)[1]));
}

}  // namespace

TEST(SaveDispatch, EveryOfferedExtensionReachesItsFormatsSaveMember)
{
    std::set<std::string> exts;
    TOpenKestrixDialog open;
    AddPatterns(open.BuildStrFilter(), exts);
    TSaveKestrixDialog save;
    AddPatterns(save.BuildStrFilter(), exts);
    for (const auto& row : Kestrixio::kxgFileFormats())
        AddPatterns("*." + std::regex_replace(row->Extensions, std::regex(";"), ";*."), exts);
    ASSERT_GT(exts.size(), 40u);
    for (const auto& [ext, member] : Expected())
        exts.insert(ext);

    std::string upper;
    for (const std::string& e : exts) {
        const auto want = Expected().find(e);
        ASSERT_NE(want, Expected().end()) << "offered extension ." << e << " is missing from this table";
        EXPECT_TRUE(TKestrixIO::SaveFileMember("dir.x/a." + e) == want->second) << e;
        upper.clear();
        for (char c : e)
            upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        EXPECT_TRUE(TKestrixIO::SaveFileMember("A." + upper) == want->second) << upper;
    }
    // No extension, or one only in a folder name: nothing.
    EXPECT_TRUE(TKestrixIO::SaveFileMember("noext") == nullptr);
    EXPECT_TRUE(TKestrixIO::SaveFileMember("a.jpg/file") == nullptr);
}
