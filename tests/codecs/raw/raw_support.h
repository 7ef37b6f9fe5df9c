// Shared by the camera RAW decoder tests: the Python packers and a state record set up from
// the lines they print.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "codecs/raw/rawdecode.h"
#include "codecs/raw/rawstate.h"
#include "platform/stream.h"
#include "test_support.h"

namespace kxrawtest {

inline std::string Packer() { return kxtest::BesideSource(__FILE__, "rawpack.py"); }

// KEY=VALUE lines.
inline std::map<std::string, std::string> ParseFields(const std::string& Text)
{
    std::map<std::string, std::string> f;
    size_t p = 0;
    while (p < Text.size()) {
        size_t e = Text.find('\n', p);
        if (e == std::string::npos)
            e = Text.size();
        const std::string line = Text.substr(p, e - p);
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            f[line.substr(0, eq)] = line.substr(eq + 1);
        p = e + 1;
    }
    return f;
}

// A packed case: the stream bytes, the image the routine must leave and the state.
struct TPacked {
    std::map<std::string, std::string> F;
    std::string Data;
    std::string Expect;
    bool Ok = false;
    int64_t Int(const std::string& Key, int64_t Default = 0) const
    {
        auto it = F.find(Key);
        return it == F.end() ? Default : std::strtoll(it->second.c_str(), nullptr, 10);
    }
    bool Has(const std::string& Key) const { return F.count(Key) != 0; }
};

inline std::map<std::string, TPacked>& PackCache()
{
    static std::map<std::string, TPacked> cache;
    return cache;
}

// Packs the cases not packed yet, in one run of the packer: each run costs a Python start
// and a compile of the packer, more than most cases take.
inline void PackAll(const std::vector<std::string>& Cases)
{
    std::map<std::string, TPacked>& cache = PackCache();
    std::string missing;
    for (const std::string& c : Cases)
        if (cache.count(c) == 0)
            missing += " " + c;
    if (missing.empty())
        return;
    kxtest::TempDir dir;
    const bool ran =
        kxtest::RunCommand(std::string(kxtest::kPython) + " " + Packer() + " each " + dir.path() + missing) == 0;
    for (const std::string& c : Cases) {
        if (cache.count(c) != 0)
            continue;
        TPacked p;
        if (ran) {
            p.F = ParseFields(kxtest::ReadFileBytes(dir.file(c + "/fields.txt")));
            p.Data = kxtest::ReadFileBytes(dir.file(c + "/data.bin"));
            p.Expect = kxtest::ReadFileBytes(dir.file(c + "/expect.bin"));
            p.Ok = true;
        }
        cache.emplace(c, std::move(p));
    }
}

// Packed once per test program.
inline const TPacked& Pack(const std::string& Case)
{
    auto it = PackCache().find(Case);
    if (it == PackCache().end()) {
        PackAll({Case});
        it = PackCache().find(Case);
    }
    return it->second;
}

inline void CopyName(char* Dest, const std::string& Src)
{
    std::memset(Dest, 0, Kxraw::kRawNameLen);
    std::memcpy(Dest, Src.data(), std::min<size_t>(Src.size(), Kxraw::kRawNameLen - 1));
}

// A state on Stream as identification would leave it for the packed case.
inline std::unique_ptr<Kxraw::TCameraRAWState> StateFor(const TPacked& P, TStream* Stream)
{
    auto s = std::make_unique<Kxraw::TCameraRAWState>();
    s->Stream = Stream;
    s->Height = static_cast<int32_t>(P.Int("HEIGHT"));
    s->Width = static_cast<int32_t>(P.Int("WIDTH"));
    s->Filters = static_cast<uint32_t>(P.Int("FILTERS"));
    s->Shrink = static_cast<int32_t>(P.Int("SHRINK"));
    s->RawWidth = static_cast<int32_t>(P.Int("RAWWIDTH"));
    s->RawHeight = static_cast<int32_t>(P.Int("RAWHEIGHT"));
    s->TopMargin = static_cast<int32_t>(P.Int("TOP"));
    s->LeftMargin = static_cast<int32_t>(P.Int("LEFT"));
    s->Black = static_cast<int32_t>(P.Int("BLACK"));
    s->TIFFCompression = static_cast<int32_t>(P.Int("COMP"));
    s->DataOffset = static_cast<int32_t>(P.Int("DATAOFFSET"));
    s->CurveOffset = static_cast<int32_t>(P.Int("CURVEOFFSET"));
    s->CurveLength = static_cast<int32_t>(P.Int("CURVELENGTH"));
    s->Order = static_cast<uint16_t>(P.Int("ORDER", 0x4949));
    s->CanonTableSet = static_cast<int32_t>(P.Int("TABLESET"));
    s->RGBMax = static_cast<int32_t>(P.Int("RGBMAX", 0x4000));
    s->Colors = 3;
    auto it = P.F.find("MODEL");
    CopyName(s->Model, it == P.F.end() ? "" : it->second);
    it = P.F.find("MAKE");
    CopyName(s->Make, it == P.F.end() ? "" : it->second);
    s->IHeight = (s->Height + s->Shrink) >> s->Shrink;
    s->IWidth = (s->Width + s->Shrink) >> s->Shrink;
    s->Image.assign(static_cast<size_t>(s->IHeight) * static_cast<size_t>(s->IWidth), Kxraw::TRawPixel{});
    Stream->Seek(s->DataOffset, soBeginning);
    return s;
}

inline std::string ImageBytes(const Kxraw::TCameraRAWState& S)
{
    std::string b(S.Image.size() * 8, '\0');
    for (size_t i = 0; i < S.Image.size(); ++i)
        for (int c = 0; c < 4; ++c) {
            b[i * 8 + static_cast<size_t>(c) * 2] = static_cast<char>(S.Image[i][static_cast<size_t>(c)] & 0xFF);
            b[i * 8 + static_cast<size_t>(c) * 2 + 1] = static_cast<char>(S.Image[i][static_cast<size_t>(c)] >> 8);
        }
    return b;
}

// Where two images first differ, for the failure message.
inline std::string FirstDifference(const std::string& A, const std::string& B, int64_t Width)
{
    if (A.size() != B.size())
        return "sizes " + std::to_string(A.size()) + " and " + std::to_string(B.size());
    for (size_t i = 0; i < A.size(); i += 2)
        if (A[i] != B[i] || A[i + 1] != B[i + 1]) {
            const int64_t px = static_cast<int64_t>(i / 8);
            const auto v = [&](const std::string& s) {
                return static_cast<uint8_t>(s[i]) | static_cast<uint8_t>(s[i + 1]) << 8;
            };
            return "pixel (" + std::to_string(px / Width) + ", " + std::to_string(px % Width) + ") channel " +
                   std::to_string((i / 2) % 4) + ": " + std::to_string(v(A)) + " against " + std::to_string(v(B));
        }
    return "";
}

using TRoutine = void (*)(Kxraw::TCameraRAWState&);

struct TRoutineCase {
    const char* Case;
    TRoutine Routine;
};

// Every packed case and the routine that unpacks it.
inline const std::vector<TRoutineCase>& RoutineCases()
{
    using namespace Kxraw;
    static const std::vector<TRoutineCase> cases = {
        {"canon_600", canon_600_load_raw},
        {"canon_a5", canon_a5_load_raw},
        {"nikon", nikon_load_raw},
        {"nikon_34713", nikon_load_raw},
        {"nikon_e", nikon_load_raw},
        {"nikon_e_jump", nikon_load_raw},
        {"nikon_e950", nikon_e950_load_raw},
        {"nikon_e2100_1616", nikon_e2100_load_raw},
        {"nikon_e2100_424", nikon_e2100_load_raw},
        {"fuji_s2", fuji_s2_load_raw},
        {"fuji_f700", fuji_f700_load_raw},
        {"fuji_s5000", fuji_s5000_load_raw},
        {"fuji_s7000", fuji_s7000_load_raw},
        {"rollei", rollei_load_raw},
        {"phase_one", phase_one_load_raw},
        {"ixpress", ixpress_load_raw},
        {"packed_12", packed_12_load_raw},
        {"be_16", be_16_load_raw},
        {"be_high_12", be_high_12_load_raw},
        {"be_low_12", be_low_12_load_raw},
        {"be_low_10", be_low_10_load_raw},
        {"le_high_12", le_high_12_load_raw},
        {"olympus", olympus_cseries_load_raw},
        {"eight_bit", eight_bit_load_raw},
        {"casio", casio_qv5700_load_raw},
        {"nucore", nucore_load_raw},
        {"kodak_easy", kodak_easy_load_raw},
        {"kodak_easy_dc2", kodak_easy_load_raw},
        {"dc120", kodak_dc120_load_raw},
        {"sony", sony_load_raw},
        {"canon_c0", canon_compressed_load_raw},
        {"canon_c1_low", canon_compressed_load_raw},
        {"canon_c2", canon_compressed_load_raw},
        {"canon_c2672_low", canon_compressed_load_raw},
        {"ljpeg", lossless_jpeg_load_raw},
        {"ljpeg_slices", lossless_jpeg_load_raw},
        {"ljpeg_kodak", lossless_jpeg_load_raw},
        {"nikon_compressed", nikon_compressed_load_raw},
        {"kodak_compressed", kodak_compressed_load_raw},
        {"kodak_yuv", kodak_yuv_load_raw},
        {"foveon", foveon_load_raw},
        {"radc_flat", kodak_radc_load_raw},
        {"radc_random", kodak_radc_load_raw},
    };
    return cases;
}

// Packs every case of RoutineCases in one run.
inline void PackRoutineCases()
{
    std::vector<std::string> names;
    for (const TRoutineCase& c : RoutineCases())
        names.push_back(c.Case);
    PackAll(names);
}

}  // namespace kxrawtest
