// The GStreamer capture tests' surroundings: the GStreamer module with GStreamer's test
// sources as its devices, reference frames made by gst-launch, and the warnings the media
// layer gives.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include <QtGlobal>

#include "acquire/media/mediagraph.h"
#include "core/bitmap.h"
#include "test_support.h"

namespace kxtest {

// The devices the module lists while the object lives: lines of
// "video|Name|launch description[|caps]" or "audio|...".
class GstEnv {
public:
    explicit GstEnv(const std::string& Devices)
    {
        Kxds::DefMEDIADEVICES = KX_MEDIA_GST;
        setenv("KX_MEDIA_GST_TEST_DEVICES", Devices.c_str(), 1);
    }
    ~GstEnv()
    {
        Kxds::DefMEDIADEVICES.clear();
        unsetenv("KX_MEDIA_GST_TEST_DEVICES");
    }
    GstEnv(const GstEnv&) = delete;
    GstEnv& operator=(const GstEnv&) = delete;
    TempDir Dir;
};

// A frame gst-launch writes for Pipeline (ending in BGR frames of W x H), as packed rows,
// top row first: what avitest::Bgr gives of our image. "" when gst-launch fails.
inline std::string GstLaunchFrame(const std::string& Pipeline, int W, int H, const std::string& File)
{
    if (RunCommand("gst-launch-1.0 -q " + Pipeline + " ! filesink location='" + File + "' >/dev/null 2>&1") != 0)
        return "";
    const std::string raw = ReadFileBytes(File);
    const size_t stride = (size_t(W) * 3 + 3) / 4 * 4, row = size_t(W) * 3;
    if (raw.size() < stride * size_t(H))
        return "";
    std::string out;
    for (int y = 0; y < H; ++y)
        out.append(raw, stride * size_t(y), row);
    return out;
}

// The media layer's warnings while the object lives.
class WarningLog {
public:
    WarningLog()
    {
        Current() = this;
        FOld = qInstallMessageHandler([](QtMsgType Type, const QMessageLogContext&, const QString& Text) {
            if (Type == QtWarningMsg && Current()) {
                std::lock_guard<std::mutex> g(Current()->FLock);
                Current()->FLines.push_back(Text.toStdString());
            }
        });
    }
    ~WarningLog()
    {
        qInstallMessageHandler(FOld);
        Current() = nullptr;
    }
    WarningLog(const WarningLog&) = delete;
    WarningLog& operator=(const WarningLog&) = delete;
    // Every warning so far, one a line.
    std::string Text()
    {
        std::lock_guard<std::mutex> g(FLock);
        std::string s;
        for (const std::string& l : FLines)
            s += l + "\n";
        return s;
    }

private:
    static WarningLog*& Current()
    {
        static WarningLog* current = nullptr;
        return current;
    }
    QtMessageHandler FOld = nullptr;
    std::mutex FLock;
    std::vector<std::string> FLines;
};

}  // namespace kxtest
