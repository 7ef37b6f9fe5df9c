// Web-address loads as background jobs: two views load at once, each equal to the same
// address loaded on the calling thread, with the request as sent and one end report (an
// AVI body too, which loads through a copy of its own).
#include <gtest/gtest.h>

#include <string>

#include "codecs/formats.h"
#include "core/bitmap.h"
#include "avi_support.h"
#include "http_support.h"
#include "io/kestrixio.h"
#include "jobs_support.h"
#include "test_support.h"

namespace {

TEST(HttpJobs, TwoViewsLoadAddressesAtOnce)
{
    if (Kestrixio::kxgFileFormats().empty())
        Kestrixio::KXFormatsStart();
    kxtest::TempDir dir;
    const std::string make = std::string(kxtest::kPython) + " -c \"\n"
        "from PIL import Image\n"
        "Image.new('RGB', (31, 7), (10, 200, 30)).save('" + dir.file("a.png") + "')\n"
        "Image.new('RGB', (5, 19), (250, 20, 130)).save('" + dir.file("b.png") + "')\n\"";
    ASSERT_EQ(kxtest::RunCommand(make), 0);
    const std::string a = kxtest::ReadFileBytes(dir.file("a.png")), b = kxtest::ReadFileBytes(dir.file("b.png"));
    kxhttp::Server server([&](const std::string& R) {
        return kxhttp::Answer(R.rfind("GET /img/a.png", 0) == 0 ? a : b, "image/png");
    });
    const std::string files[2] = {server.Base() + "/img/a.png?x=1", server.Base() + "/b.png"};
    kxjobs::LoadTwoAtOnce(files, [](TKestrixIO* IO, const std::string& URL, bool) { IO->LoadFromURL(URL); },
                          [](int Index, TKestrixIO*, TKXBitmap* Image) {
                              EXPECT_EQ(Image->GetWidth(), Index == 0 ? 31 : 5);
                          });
    int first = 0;
    for (const std::string& r : server.Log())
        if (r.rfind("GET /img/a.png?x=1 HTTP/1.1\r\n", 0) == 0 && r.find("User-Agent: Mozilla/4.*\r\n") != std::string::npos &&
            r.find("Cache-Control: no-cache\r\n") != std::string::npos && r.find("Authorization") == std::string::npos)
            ++first;
    EXPECT_EQ(first, 2);  // the job's and the calling thread's
}

TEST(HttpJobs, AnAviBodyBesideAPicture)
{
    if (Kestrixio::kxgFileFormats().empty())
        Kestrixio::KXFormatsStart();
    kxtest::TempDir dir, temp;
    ASSERT_TRUE(avitest::MakeTestsrc(dir.file("c.avi"), 3, "-c:v rawvideo -pix_fmt bgr24", 24, 16));
    const std::string make = std::string(kxtest::kPython) + " -c \"\n"
        "from PIL import Image\n"
        "Image.new('RGB', (31, 7), (10, 200, 30)).save('" + dir.file("a.png") + "')\n\"";
    ASSERT_EQ(kxtest::RunCommand(make), 0);
    const std::string a = kxtest::ReadFileBytes(dir.file("a.png")), c = kxtest::ReadFileBytes(dir.file("c.avi"));
    kxhttp::Server server([&](const std::string& R) {
        return R.rfind("GET /a.png", 0) == 0 ? kxhttp::Answer(a, "image/png") : kxhttp::Answer(c, "video/avi");
    });
    kxtest::ThresholdScope scope(0, temp.path());
    const std::string files[2] = {server.Base() + "/a.png", server.Base() + "/c.avi"};
    kxjobs::LoadTwoAtOnce(files, [](TKestrixIO* IO, const std::string& URL, bool) { IO->LoadFromURL(URL); },
                          [](int Index, TKestrixIO*, TKXBitmap* Image) {
                              EXPECT_EQ(Image->GetWidth(), Index == 0 ? 31 : 24);
                          });
    EXPECT_TRUE(kxtest::DirEntries(temp.path()).empty());
}

}  // namespace
