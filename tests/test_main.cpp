// Test entry point: a headless Qt application around GoogleTest.
#include <gtest/gtest.h>

#include <QApplication>

#include "lib/start.h"

#include <cstdlib>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    // Test binaries also run outside ctest (discovery, by hand): default to a headless
    // platform and a private runtime folder so Qt has nothing to warn about.
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (!getenv("XDG_RUNTIME_DIR")) {
        static std::string dir = "/tmp/kx-test-runtime-" + std::to_string(getuid());
        mkdir(dir.c_str(), 0700);
        chmod(dir.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    KXStartLibrary();
    const int result = RUN_ALL_TESTS();
    KXStopLibrary();
    return result;
}
