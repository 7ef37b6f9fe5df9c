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

// Files with sensor data for full decodes (made on first use, removed at exit), listed in
// decode.txt: name, uniform picture, turned rows and columns, expected pictures.
struct TDecodeFixture {
    std::string Name;
    bool Uniform = false;
    int TurnedRows = 0, TurnedCols = 0;
    std::vector<std::string> Expected;  // "24", "48": NAME.24 holds the 24-bit picture
};

inline const std::string& DecodeDir()
{
    static kxtest::TempDir Dir;
    static const bool Made = RunGenerator("decode " + Dir.path()) == 0;
    static const std::string Empty;
    return Made ? Dir.path() : Empty;
}

inline std::vector<TDecodeFixture> DecodeFixtures()
{
    std::vector<TDecodeFixture> r;
    std::ifstream in(DecodeDir() + "decode.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream s(line);
        TDecodeFixture f;
        std::string uniform, rows, cols, expected;
        std::getline(s, f.Name, '\t');
        std::getline(s, uniform, '\t');
        std::getline(s, rows, '\t');
        std::getline(s, cols, '\t');
        std::getline(s, expected);
        f.Uniform = uniform == "1";
        f.TurnedRows = std::stoi(rows);
        f.TurnedCols = std::stoi(cols);
        std::istringstream e(expected);
        std::string one;
        while (std::getline(e, one, ','))
            f.Expected.push_back(one);
        r.push_back(f);
    }
    return r;
}

inline std::string DecodePath(const std::string& Name) { return DecodeDir() + Name + ".raw"; }

struct TSize {
    int W = 0, H = 0;
};

// The picture a full decode gives for the identified state: the border cut when a mosaic
// was interpolated, rows repeated YMag times; half size halves a mosaic (rounding up).
inline TSize ExpectedSize(const Kxraw::TCameraRAWState& S, bool Half)
{
    const bool shrink = Half && S.Filters != 0;
    const int w = shrink ? (S.Width + 1) >> 1 : S.Width;
    const int h = shrink ? (S.Height + 1) >> 1 : S.Height;
    const int t = S.Filters != 0 && !shrink ? 1 : 0;
    return {w - 2 * t, (h - 2 * t) * S.YMag};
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
    int64_t Rows = -1;  // the rows of its picture the reader said it wrote; -1: it said none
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
    std::atomic<int64_t> Rows{-1};
    TProgressRec Progress;
    Progress.Aborting = &Aborting;
    Progress.RowsWritten = &Rows;
    Progress.OnProgress = [&](TObject*, int Per) { r.LastPercent = Per; };
    Kxraw::KXReadCameraRAWStream(Stream, B, Params, Progress, !Full);
    r.Aborted = Aborting;
    r.Rows = Rows;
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
