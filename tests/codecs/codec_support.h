// Shared helpers of the codec tests: byte patterns, string streams and the Python tool.
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/stream.h"
#include "test_support.h"

namespace kxcodectest {

// Bytes that compress somewhat but not trivially.
inline std::string Pattern(size_t n, uint32_t seed = 1)
{
    std::string s(n, '\0');
    uint32_t v = seed;
    for (size_t i = 0; i < n; ++i) {
        v = v * 1103515245u + 12345u;
        s[i] = static_cast<char>((i % 97 < 60) ? 'a' + (i % 7) : (v >> 16) & 0xFF);
    }
    return s;
}

inline std::string StreamBytes(TMemoryStream& m)
{
    return std::string(static_cast<const char*>(m.Memory()), static_cast<size_t>(m.GetSize()));
}

inline void SetBytes(TMemoryStream& m, const std::string& s)
{
    m.Clear();
    m.WriteBuffer(s.data(), static_cast<int64_t>(s.size()));
    m.SetPosition(0);
}

inline std::string Tool()
{
    return kxtest::BesideSource(__FILE__, "codec_tool.py");
}

// Runs the Python tool with the arguments; its exit status, standard output in Out.
inline int RunTool(const std::string& Args, std::string* Out = nullptr)
{
    return kxtest::RunCommand(std::string(kxtest::kPython) + " " + Tool() + " " + Args, Out);
}

// A stream whose writes stop after Limit bytes.
class TLimitedStream : public TMemoryStream {
public:
    explicit TLimitedStream(int64_t Limit) : FLimit(Limit) {}
    int64_t Write(const void* Buffer, int64_t Count) override
    {
        const int64_t room = FLimit - GetPosition();
        if (room <= 0)
            return 0;
        return TMemoryStream::Write(Buffer, Count < room ? Count : room);
    }

private:
    int64_t FLimit;
};

}  // namespace kxcodectest
