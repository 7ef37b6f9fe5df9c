// DXF import under a German locale: the same objects as in the C locale, while another
// thread that formats numbers keeps seeing the decimal comma throughout.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "core/bitmap.h"
#include "test_support.h"
#include "view/kestrixvect.h"

namespace {

std::string Drawing()
{
    std::string s = "0\nSECTION\n2\nHEADER\n9\n$EXTMIN\n10\n0.5\n20\n0.25\n9\n$EXTMAX\n10\n99.75\n20\n49.5\n0\nENDSEC\n"
                    "0\nSECTION\n2\nENTITIES\n";
    for (int i = 0; i < 400; ++i) {
        const std::string a = std::to_string(i % 90) + ".5", b = std::to_string(i % 40) + ".25";
        s += "0\nLINE\n10\n" + a + "\n20\n" + b + "\n11\n" + b + "\n21\n" + a + "\n";
        s += "0\nARC\n10\n" + a + "\n20\n" + b + "\n40\n3.75\n50\n12.5\n51\n" + a + "\n";
    }
    return s + "0\nENDSEC\n0\nEOF\n";
}

std::vector<int> Objects(TKestrixVect& V)
{
    std::vector<int> r;
    for (int i = 0; i < V.GetObjCount(); ++i) {
        TKXVObject* o = V.GetObj(V.GetObjFromIndex(i));
        r.insert(r.end(), {o->Kind, o->x1, o->y1, o->x2, o->y2, static_cast<int>(o->ArcStartingAngle * 1e6),
                           static_cast<int>(o->ArcEndingAngle * 1e6)});
    }
    return r;
}

}  // namespace

TEST(VectDxfLocale, GermanLocaleGivesTheSameObjectsAndStaysSet)
{
    kxtest::TempDir dir;
    kxtest::WriteFileBytes(dir.file("d.dxf"), Drawing());
    TKestrixVect ref;
    ref.GetKXBitmap()->Allocate(200, 100, kx24RGB);
    ASSERT_TRUE(ref.ImportDXF(dir.file("d.dxf")));
    const std::vector<int> want = Objects(ref);
    ASSERT_EQ(want.size(), 800u * 7);

    ASSERT_EQ(kxtest::RunCommand("localedef -i de_DE -f UTF-8 " + dir.file("de_DE.UTF-8") + " 2>&1"), 0);
    const char* oldPath = std::getenv("LOCPATH");
    const std::string keepPath = oldPath ? oldPath : "";
    setenv("LOCPATH", dir.path().c_str(), 1);
    const std::string oldLocale = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);

    std::atomic<bool> stop{false}, sawPoint{false};
    std::atomic<int> rounds{0};
    std::thread watcher([&] {
        char b[32];
        while (!stop.load()) {
            std::snprintf(b, sizeof b, "%.1f", 0.5);
            if (std::string(b) != "0,5")
                sawPoint = true;
            ++rounds;
        }
    });
    // A new thread may wait a while for its first turn on a busy machine, longer than a few
    // imports take: the imports start once the watcher has looked, and go on (three at the
    // least) until it has looked again, start to end, while they ran: two more rounds.
    while (rounds.load() == 0)
        std::this_thread::yield();
    const int before = rounds.load();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool ok = true;
    std::vector<int> got;
    for (int i = 0; i < 3 || (rounds.load() - before < 2 && std::chrono::steady_clock::now() < deadline); ++i) {
        TKestrixVect v;
        v.GetKXBitmap()->Allocate(200, 100, kx24RGB);
        ok = ok && v.ImportDXF(dir.file("d.dxf"));
        got = Objects(v);
    }
    const int during = rounds.load() - before;
    stop = true;
    watcher.join();
    std::setlocale(LC_ALL, oldLocale.c_str());
    if (oldPath)
        setenv("LOCPATH", keepPath.c_str(), 1);
    else
        unsetenv("LOCPATH");
    EXPECT_TRUE(ok);
    EXPECT_EQ(got, want);
    EXPECT_FALSE(sawPoint);
    EXPECT_GE(during, 2);
}
