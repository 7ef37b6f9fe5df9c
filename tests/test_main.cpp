// Test entry point: a headless Qt application around GoogleTest.
#include <gtest/gtest.h>

#include <QApplication>

#include "lib/start.h"

#include <cstdlib>
#include <filesystem>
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
#ifdef KX_PYTHON
    // The Python that the scripts of this program share (see tests/pyserver): its socket
    // goes in a folder of this process's own, removed at the end; the server ends with it.
    static std::string pyDir;
    if (!getenv("KX_PYTHON_DIR")) {
        std::string tmpl = std::filesystem::temp_directory_path().string() + "/kxpy-XXXXXX";
        if (mkdtemp(tmpl.data())) {
            pyDir = tmpl;
            setenv("KX_PYTHON_DIR", pyDir.c_str(), 1);
            setenv("KX_PYTHON_OWNER", std::to_string(getpid()).c_str(), 1);
            std::atexit([] {
                std::error_code ec;
                std::filesystem::remove_all(pyDir, ec);
            });
        }
    }
#endif
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    KXStartLibrary();
    const int result = RUN_ALL_TESTS();
    KXStopLibrary();
    return result;
}
