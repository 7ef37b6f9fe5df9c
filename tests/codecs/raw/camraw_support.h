// The camera RAW tests' fixtures: made once per test program by the repository's generator
// (camraw_fixtures.py), listed in its index, and helpers to identify and preview them.
#pragma once

#include <atomic>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "codecs/ioparams.h"
#include "codecs/raw/camraw.h"
#include "codecs/raw/rawidentify.h"
#include "core/bitmap.h"
#include "platform/stream.h"
#include "test_support.h"

namespace kxrawtest {

struct TFixture {
    std::string Name, Kind, Camera;
    int Width = 0, Height = 0;
};

inline std::string Generator() { return kxtest::BesideSource(__FILE__, "camraw_fixtures.py"); }

inline int RunGenerator(const std::string& Args, std::string* Out = nullptr)
{
    return kxtest::RunCommand(std::string(kxtest::kPython) + " " + Generator() + " " + Args, Out);
}

// The folder of generated fixtures (made on first use, removed at exit).
inline const std::string& FixtureDir()
{
    static kxtest::TempDir Dir;
    static const bool Made = RunGenerator("make " + Dir.path()) == 0;
    static const std::string Empty;
    return Made ? Dir.path() : Empty;
}

inline std::string FixturePath(const std::string& Name)
{
    const std::string Ext = Name.rfind("ciff_exif", 0) == 0 ? ".crw" : ".raw";
    return FixtureDir() + Name + Ext;
}

inline std::vector<TFixture> Fixtures(const std::string& Kind = "")
{
    std::vector<TFixture> r;
    std::ifstream in(FixtureDir() + "index.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        TFixture f;
        std::string expect;
        std::getline(s, f.Name, '\t');
        std::getline(s, f.Kind, '\t');
        std::getline(s, expect);
        if (!Kind.empty() && f.Kind != Kind)
            continue;
        const size_t a = expect.find('|'), b = expect.rfind('|');
        if (a != std::string::npos && b != a) {
            f.Camera = expect.substr(0, a);
            f.Width = std::stoi(expect.substr(a + 1, b - a - 1));
            f.Height = std::stoi(expect.substr(b + 1));
        }
        r.push_back(f);
    }
    return r;
}

inline TFixture FixtureNamed(const std::string& Name)
{
    for (const TFixture& f : Fixtures())
        if (f.Name == Name)
            return f;
    return {};
}

// Identification of a fixture; State gets the record. 0 when supported.
inline int Identify(const std::string& Path, Kxraw::TCameraRAWState& State)
{
    TFileStream f(Path, fmOpenRead);
    State.Stream = &f;
    State.ClearDecoders();
    const int r = Kxraw::identify(State);
    State.Stream = nullptr;
    return r;
}

struct TPreview {
    bool Aborted = false;
    int LastPercent = -1;
    bool BitmapUntouched = false;
};

// A preview of Stream into a 2 x 2 bitmap that must stay as it is.
inline TPreview Preview(TStream* Stream, TIOParamsVals& Params, bool Full = false, TKXBitmap* Out = nullptr)
{
    TPreview r;
    TKXBitmap Own(2, 2, kx24RGB);
    TKXBitmap* B = Out ? Out : &Own;
    if (!Out)
        for (int y = 0; y < 2; y++)
            std::memset(B->GetScanLine(y), 0x5A, 6);
    std::atomic<bool> Aborting{false};
    TProgressRec Progress;
    Progress.Aborting = &Aborting;
    Progress.OnProgress = [&](TObject*, int Per) { r.LastPercent = Per; };
    Kxraw::KXReadCameraRAWStream(Stream, B, Params, Progress, !Full);
    r.Aborted = Aborting;
    if (!Out) {
        r.BitmapUntouched = B->GetWidth() == 2 && B->GetHeight() == 2 && B->GetPixelFormat() == kx24RGB;
        for (int y = 0; y < 2 && r.BitmapUntouched; y++)
            for (int x = 0; x < 6; x++)
                r.BitmapUntouched = r.BitmapUntouched && B->GetScanLine(y)[x] == 0x5A;
    }
    return r;
}

inline TPreview PreviewFile(const std::string& Path, TIOParamsVals& Params, bool Full = false,
                            TKXBitmap* Out = nullptr)
{
    TFileStream f(Path, fmOpenRead);
    return Preview(&f, Params, Full, Out);
}

}  // namespace kxrawtest
