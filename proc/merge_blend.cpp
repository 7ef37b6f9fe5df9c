// The blend of _Merge in integers, exact against the rule in doubles.
//
// For 0 < P < 100 the exact value of D a + S b is N / 100 with N = D P + S (100 - P), an
// integer, so the rounded result is q = (N + 50) div 100 unless N / 100 is an exact half.
// The doubles land within a few ulps of N / 100, far from every other rounding boundary;
// at an exact half (a "tie") they may lie just above it, just below it or on it, and the
// rule then gives q or q - 1. Ties exist only when gcd(P, 100) divides 50; for 25, 50
// and 75 the doubles are exact and land on the half, so ties go to the even neighbour;
// for the others one bit per tie, computed with the rule itself once per process and
// Percent, says which way it goes. Mostly the doubles land on the half there too (for 37
// all but one of its 636 ties); where D and D + 128 have at most one tie between them
// that does not, the AVX-512 code settles ties to the even neighbour as for 50, but for
// that one, whose S it looks up.
#include "proc/merge_blend.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <numeric>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KX_MERGE_SIMD 1
#endif

namespace Kestrixproc::detail {

namespace {

// The blend rule, clamped in double before the conversion so that any Percent is safe.
inline uint8_t Reference(int D, int S, double a, double b)
{
    const double v = std::nearbyint(D * a + S * b);
    if (!(v > 0))
        return 0;
    return v >= 255 ? 255 : static_cast<uint8_t>(v);
}

inline uint8_t IntegerRule(int D, int S, const TBlend& B)
{
    const int t = D * B.P + S * (100 - B.P) + 50;
    const int q = t / 100;
    return q * 100 == t ? B.Tie(D, S, q) : static_cast<uint8_t>(q);
}

int gVectorLevel = -1;

#ifdef KX_MERGE_SIMD
int DetectVectorLevel()
{
    __builtin_cpu_init();
    if (!__builtin_cpu_supports("bmi") || !__builtin_cpu_supports("popcnt") || !__builtin_cpu_supports("avx2"))
        return 0;
    if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi") &&
        __builtin_cpu_supports("bmi2"))
        return 2;
    return 1;
}
#else
int DetectVectorLevel()
{
    return 0;
}
#endif

#ifdef KX_MERGE_SIMD

constexpr size_t kAhead = 4096;  // bytes prefetched ahead of the blend

// The prefetch address i + kAhead, or past the row's end the start of the next row
// (images keep their rows bottom-up, so no stream prefetcher sees it coming).
#define KX_PREFETCH_AHEAD(Row, NextRow)                                                                  \
    do {                                                                                                 \
        const bool inRow = i + kAhead < Count;                                                           \
        const size_t ahead = inRow ? i + kAhead : i + kAhead - Count;                                    \
        _mm_prefetch(reinterpret_cast<const char*>((inRow ? (Row) : (NextRow)) + ahead), _MM_HINT_T0);  \
    } while (0)

// ---- AVX2: 32 channels a step ----

// q of 32 channels (N from one multiply-add of interleaved bytes, the division by 100 as
// a multiply-high: (t x 5243) >> 19 is t div 100 for t <= 25600), stored; returns the
// mask of the ties that are left to patch.
template <TBlend::TKind K>
__attribute__((target("avx2"), always_inline)) inline uint32_t Blend32(uint8_t* Dest, const uint8_t* Source,
                                                                       __m256i Weights, __m256i Hundred)
{
    const __m256i half = _mm256_set1_epi16(50);
    const __m256i magic = _mm256_set1_epi16(5243);
    const __m256i d = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Dest));
    const __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(Source));
    const __m256i tlo = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(d, s), Weights), half);
    const __m256i thi = _mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(d, s), Weights), half);
    __m256i qlo = _mm256_srli_epi16(_mm256_mulhi_epu16(tlo, magic), 3);
    __m256i qhi = _mm256_srli_epi16(_mm256_mulhi_epu16(thi, magic), 3);
    uint32_t left = 0;
    if constexpr (K != TBlend::kxbNoTies) {
        const __m256i tieLo = _mm256_cmpeq_epi16(_mm256_mullo_epi16(qlo, Hundred), tlo);
        const __m256i tieHi = _mm256_cmpeq_epi16(_mm256_mullo_epi16(qhi, Hundred), thi);
        if constexpr (K == TBlend::kxbHalfEven) {
            const __m256i one = _mm256_set1_epi16(1);
            qlo = _mm256_sub_epi16(qlo, _mm256_and_si256(tieLo, _mm256_and_si256(qlo, one)));
            qhi = _mm256_sub_epi16(qhi, _mm256_and_si256(tieHi, _mm256_and_si256(qhi, one)));
        } else {
            left = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_packs_epi16(tieLo, tieHi)));
        }
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(Dest), _mm256_packus_epi16(qlo, qhi));
    return left;
}

// Blocks of 64 channels. Ties to look up are patched after each segment from the list
// of blocks that have any, so they cost no mispredicted branch in the main loop: the
// first two of a block unconditionally (a missing second one lands on a scratch byte),
// further ones in a loop that seldom runs. Returns the bytes done.
template <TBlend::TKind K>
__attribute__((target("avx2,bmi,popcnt"))) size_t RowAvx2(uint8_t* Dest, const uint8_t* Source, size_t Count,
                                                           const TBlend& B, const uint8_t* NextDest,
                                                           const uint8_t* NextSource)
{
    constexpr size_t kSegment = 8192;
    uint64_t masks[kSegment / 64];
    uint16_t listed[kSegment / 64];
    uint8_t scratch[64] = {};  // one per block of a segment's list: no chain through memory
    const __m256i weights = _mm256_set1_epi16(static_cast<int16_t>(((100 - B.P) << 8) | B.P));
    const __m256i hundred = _mm256_set1_epi16(static_cast<int16_t>(B.Hundred));
    const uint8_t* down = B.Ties ? B.Ties->Down : nullptr;  // used for kxbLookup only
    auto patch = [down](uint8_t* d, const uint8_t* s) {
        // d holds q now; q and S tell the tie's result.
        const unsigned bit = static_cast<unsigned>(*d) << 8 | *s;
        *d = static_cast<uint8_t>(*d - ((down[bit >> 3] >> (bit & 7)) & 1));
    };
    size_t i = 0;
    while (Count - i >= 64) {
        const size_t first = i;
        const size_t last = i + std::min(kSegment, (Count - i) & ~size_t(63));
        size_t n = 0;
        for (; i < last; i += 64) {
            KX_PREFETCH_AHEAD(Dest, NextDest);
            KX_PREFETCH_AHEAD(Source, NextSource);
            const uint64_t m = Blend32<K>(Dest + i, Source + i, weights, hundred) |
                               uint64_t(Blend32<K>(Dest + i + 32, Source + i + 32, weights, hundred)) << 32;
            if constexpr (K == TBlend::kxbLookup) {
                const size_t v = (i - first) / 64;
                masks[v] = m;
                listed[n] = static_cast<uint16_t>(v);
                n += m != 0;
            }
        }
        for (size_t j = 0; j < n; ++j) {
            const size_t at = first + size_t(listed[j]) * 64;
            uint64_t m = masks[listed[j]];
            const size_t k1 = at + _tzcnt_u64(m);
            patch(Dest + k1, Source + k1);
            m = _blsr_u64(m);
            const bool two = m != 0;
            const size_t k2 = at + (two ? _tzcnt_u64(m) : 0);
            patch(two ? Dest + k2 : scratch + (j & 63), two ? Source + k2 : scratch + (j & 63));
            m = _blsr_u64(m);
            while (m) {
                const size_t k = at + _tzcnt_u64(m);
                patch(Dest + k, Source + k);
                m = _blsr_u64(m);
            }
        }
    }
    return i;
}

// ---- AVX-512 with byte permutes: 64 channels a step, ties settled in the vector ----

struct TByteTable {
    __m512i Part[4];
};

// Entry Index of a 256-byte table, per byte.
__attribute__((target("avx512bw,avx512vbmi"), always_inline)) inline __m512i Lookup256(const TByteTable& T,
                                                                                      __m512i Index)
{
    const __m512i low = _mm512_permutex2var_epi8(T.Part[0], Index, T.Part[1]);
    const __m512i high = _mm512_permutex2var_epi8(T.Part[2], Index, T.Part[3]);
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(Index), low, high);
}

// What one row blends with: the weights and constants, and the tie tables loaded into
// registers (unused ones are zeros).
struct TVbmiRow {
    __m512i weights, half, magic, hundred, one, seven, powers;
    TByteTable jOf, residues, bytes[4];
    __m512i uneven[2];
    int tables;
};

// How the vector code settles the ties of a Percent with tables (kxbLookup).
enum class TSettle {
    Bytes,     // by the bits of Bytes, S div Period picking the bit
    Residues,  // Period 100: a tie is S mod 100 = Residue[D], S div 100 picks the bit
    Even,      // MostlyEven: to the even neighbour, but for S = Uneven[D mod 128]
    EvenUp     // the same where every uneven tie goes up (to an odd q)
};

// 64 channels at Dest and Source; Ahead and SourceAhead are fetched for a later step.
template <TBlend::TKind K, TSettle W>
__attribute__((target("avx512bw,avx512vbmi,bmi2"), always_inline)) inline void Vbmi64(const TVbmiRow& R, uint8_t* Dest,
                                                                                     const uint8_t* Source,
                                                                                     const uint8_t* Ahead,
                                                                                     const uint8_t* SourceAhead)
{
    _mm_prefetch(reinterpret_cast<const char*>(Ahead), _MM_HINT_T0);
    _mm_prefetch(reinterpret_cast<const char*>(SourceAhead), _MM_HINT_T0);
    const __m512i d = _mm512_loadu_si512(Dest);
    const __m512i s = _mm512_loadu_si512(Source);
    const __m512i tlo = _mm512_add_epi16(_mm512_maddubs_epi16(_mm512_unpacklo_epi8(d, s), R.weights), R.half);
    const __m512i thi = _mm512_add_epi16(_mm512_maddubs_epi16(_mm512_unpackhi_epi8(d, s), R.weights), R.half);
    const __m512i qlo = _mm512_srli_epi16(_mm512_mulhi_epu16(tlo, R.magic), 3);
    const __m512i qhi = _mm512_srli_epi16(_mm512_mulhi_epu16(thi, R.magic), 3);
    __m512i q = _mm512_packus_epi16(qlo, qhi);
    if constexpr (K == TBlend::kxbHalfEven || W == TSettle::Even || W == TSettle::EvenUp) {
        // Vector bytes rather than masks. The remainders t - 100 q (0..99) packed as q is, so
        // that byte k is channel k: 0 at a tie, where q goes down when odd, or for the one
        // uneven tie of D when even.
        const __m512i rest = _mm512_packus_epi16(_mm512_sub_epi16(tlo, _mm512_mullo_epi16(qlo, R.hundred)),
                                                 _mm512_sub_epi16(thi, _mm512_mullo_epi16(qhi, R.hundred)));
        if constexpr (K == TBlend::kxbHalfEven) {
            q = _mm512_andnot_si512(_mm512_subs_epu8(R.one, rest), q);  // bit 0 cleared at a tie
        } else if constexpr (W == TSettle::EvenUp) {
            // S xor the partner is 0 at the uneven tie, which stays at q; bit 0 cleared at the others.
            const __m512i partner = _mm512_permutex2var_epi8(R.uneven[0], d, R.uneven[1]);
            const __m512i other = _mm512_min_epu8(_mm512_xor_si512(s, partner), R.one);
            q = _mm512_andnot_si512(_mm512_subs_epu8(other, rest), q);
        } else {
            const __m512i tie = _mm512_subs_epu8(R.one, rest);
            const __m512i partner = _mm512_permutex2var_epi8(R.uneven[0], d, R.uneven[1]);
            const __m512i uneven = _mm512_subs_epu8(R.one, _mm512_xor_si512(s, partner));
            q = _mm512_sub_epi8(q, _mm512_ternarylogic_epi32(tie, q, uneven, 0x60));  // tie & (q ^ uneven)
        }
    } else if constexpr (K == TBlend::kxbLookup && W == TSettle::Residues) {
        // Period 100: j = S div 100 from two comparisons; a tie is S mod 100 = Residue[D].
        const __mmask64 from100 = _mm512_cmpge_epu8_mask(s, _mm512_set1_epi8(100));
        const __mmask64 from200 = _mm512_cmpge_epu8_mask(s, _mm512_set1_epi8(static_cast<char>(200)));
        __m512i r = _mm512_mask_sub_epi8(s, from100, s, _mm512_set1_epi8(100));
        r = _mm512_mask_sub_epi8(r, from200, r, _mm512_set1_epi8(100));
        const __mmask64 high = _mm512_movepi8_mask(d);
        const __m512i residue = _mm512_mask_blend_epi8(
            high, _mm512_permutex2var_epi8(R.residues.Part[0], d, R.residues.Part[1]),
            _mm512_permutex2var_epi8(R.residues.Part[2], d, R.residues.Part[3]));
        const __m512i w =
            _mm512_mask_blend_epi8(high, _mm512_permutex2var_epi8(R.bytes[0].Part[0], d, R.bytes[0].Part[1]),
                                   _mm512_permutex2var_epi8(R.bytes[0].Part[2], d, R.bytes[0].Part[3]));
        __m512i bit = _mm512_mask_blend_epi8(from100, R.one, _mm512_set1_epi8(2));
        bit = _mm512_mask_blend_epi8(from200, bit, _mm512_set1_epi8(4));
        const __mmask64 down = _mm512_cmpeq_epi8_mask(r, residue) & _mm512_test_epi8_mask(w, bit);
        q = _mm512_mask_sub_epi8(q, down, q, R.one);
    } else if constexpr (K != TBlend::kxbNoTies) {
        // The remainders t - 100 q (0..99) packed as q is, so that byte k is channel k.
        const __m512i rest = _mm512_packus_epi16(_mm512_sub_epi16(tlo, _mm512_mullo_epi16(qlo, R.hundred)),
                                                 _mm512_sub_epi16(thi, _mm512_mullo_epi16(qhi, R.hundred)));
        const __mmask64 tie = _mm512_testn_epi8_mask(rest, rest);
        __mmask64 down;
        {
            const __m512i j = Lookup256(R.jOf, s);
            __m512i w = Lookup256(R.bytes[0], d);
            if (R.tables > 1)
                w = _mm512_mask_blend_epi8(_mm512_cmpge_epu8_mask(j, _mm512_set1_epi8(8)), w,
                                           Lookup256(R.bytes[1], d));
            if (R.tables > 2) {
                w = _mm512_mask_blend_epi8(_mm512_cmpge_epu8_mask(j, _mm512_set1_epi8(16)), w,
                                           Lookup256(R.bytes[2], d));
                w = _mm512_mask_blend_epi8(_mm512_cmpge_epu8_mask(j, _mm512_set1_epi8(24)), w,
                                           Lookup256(R.bytes[3], d));
            }
            const __m512i bit = _mm512_shuffle_epi8(R.powers, _mm512_and_si512(j, R.seven));
            down = tie & _mm512_test_epi8_mask(w, bit);
        }
        q = _mm512_mask_sub_epi8(q, down, q, R.one);
    }
    _mm512_storeu_si512(Dest, q);
}

template <TBlend::TKind K, TSettle W>
__attribute__((target("avx512bw,avx512vbmi,bmi2"))) size_t RowVbmi(uint8_t* Dest, const uint8_t* Source,
                                                                    size_t Count, const TBlend& B,
                                                                    const uint8_t* NextDest, const uint8_t* NextSource)
{
    TVbmiRow R;
    R.weights = _mm512_set1_epi16(static_cast<int16_t>(((100 - B.P) << 8) | B.P));
    R.half = _mm512_set1_epi16(50);
    R.magic = _mm512_set1_epi16(5243);
    R.hundred = _mm512_set1_epi16(static_cast<int16_t>(B.Hundred));
    R.one = _mm512_set1_epi8(1);
    R.seven = _mm512_set1_epi8(7);
    R.powers = _mm512_set4_epi32(0, 0, static_cast<int>(0x80402010u), 0x08040201);
    R.tables = 0;
    if constexpr (K == TBlend::kxbLookup) {
        R.tables = B.Ties->ByteTables;
        for (int p = 0; p < 4; ++p) {
            R.jOf.Part[p] = _mm512_loadu_si512(B.Ties->JOf + 64 * p);
            R.residues.Part[p] = _mm512_loadu_si512(B.Ties->Residue + 64 * p);
            for (int t = 0; t < 4; ++t)
                R.bytes[t].Part[p] = _mm512_loadu_si512(B.Ties->Bytes[t] + 64 * p);
        }
        for (int p = 0; p < 2; ++p)
            R.uneven[p] = _mm512_loadu_si512(B.Ties->Uneven + 64 * p);
    }
    // Fetched kAhead bytes ahead: in this row while it lasts, then in the next one (images
    // keep their rows bottom-up, so no stream prefetcher sees it coming). Two loops, so
    // that no step has to choose.
    const size_t whole = Count & ~size_t(63);
    const size_t inRow = Count > kAhead ? std::min(whole, (Count - kAhead + 63) & ~size_t(63)) : 0;
    size_t i = 0;
    for (; i < inRow; i += 64)
        Vbmi64<K, W>(R, Dest + i, Source + i, Dest + i + kAhead, Source + i + kAhead);
    for (; i < whole; i += 64)
        Vbmi64<K, W>(R, Dest + i, Source + i, NextDest + (i + kAhead - Count), NextSource + (i + kAhead - Count));
    return i;
}

#undef KX_PREFETCH_AHEAD

template <TBlend::TKind K>
size_t RowVector(int Level, uint8_t* Dest, const uint8_t* Source, size_t Count, const TBlend& B,
                 const uint8_t* NextDest, const uint8_t* NextSource)
{
    if (Level >= 2) {
        if constexpr (K == TBlend::kxbLookup) {
            if (B.Ties->MostlyEven && B.Ties->UnevenTies == 0)
                return RowVbmi<TBlend::kxbHalfEven, TSettle::Bytes>(Dest, Source, Count, B, NextDest, NextSource);
            if (B.Ties->MostlyEven && B.Ties->UnevenUp)
                return RowVbmi<K, TSettle::EvenUp>(Dest, Source, Count, B, NextDest, NextSource);
            if (B.Ties->MostlyEven)
                return RowVbmi<K, TSettle::Even>(Dest, Source, Count, B, NextDest, NextSource);
            if (B.Ties->Period == 100)
                return RowVbmi<K, TSettle::Residues>(Dest, Source, Count, B, NextDest, NextSource);
        }
        return RowVbmi<K, TSettle::Bytes>(Dest, Source, Count, B, NextDest, NextSource);
    }
    return RowAvx2<K>(Dest, Source, Count, B, NextDest, NextSource);
}
#endif

}  // namespace

namespace {

// The tables of Percent P, with Period = 100 / gcd(P, 100).
std::unique_ptr<TTieTables> MakeTieTables(int P, int Period, double a, double b)
{
    auto t = std::make_unique<TTieTables>();
    // The ties of one D have S = c(D) + Period x j.
    t->Period = Period;
    t->ByteTables = 255 / Period / 8 + 1;
    for (int S = 0; S < 256; ++S)
        t->JOf[S] = static_cast<uint8_t>(S / Period);
    auto isTie = [P](int D, int S) { return (D * P + S * (100 - P) + 50) % 100 == 0; };
    int uneven[128] = {};  // the ties of D and D + 128 that do not go to the even neighbour
    for (int D = 0; D < 128; ++D) {
        int S = 0;  // no tie of D nor of D + 128 (those are never ties of the same S)
        while (isTie(D, S) || isTie(D + 128, S))
            ++S;
        t->Uneven[D] = static_cast<uint8_t>(S);
    }
    for (int D = 0; D < 256; ++D) {
        // The first tie partner c(D) < Period, found by stepping the residue of t.
        int r = (D * P + 50) % 100, c = 0;
        while (r != 0 && c < Period) {
            r += 100 - P;
            r -= r >= 100 ? 100 : 0;
            ++c;
        }
        if (r != 0)
            continue;
        t->Residue[D] = static_cast<uint8_t>(c);
        for (int S = c, j = 0; S < 256; S += Period, ++j) {
            const int q = (D * P + S * (100 - P) + 50) / 100;
            const uint8_t v = Reference(D, S, a, b);
            if (v != q - (q & 1)) {
                ++uneven[D & 127];
                ++t->UnevenTies;
                t->UnevenUp = t->UnevenUp && (q & 1);
                t->Uneven[D & 127] = static_cast<uint8_t>(S);
            }
            if (v == q)
                continue;
            const unsigned k = static_cast<unsigned>(q) << 8 | static_cast<unsigned>(S);
            t->Down[k >> 3] |= static_cast<uint8_t>(1u << (k & 7));
            t->Bytes[j >> 3][D] |= static_cast<uint8_t>(1u << (j & 7));
        }
    }
    t->MostlyEven = std::all_of(std::begin(uneven), std::end(uneven), [](int n) { return n <= 1; });
    return t;
}

}  // namespace

TBlend::TBlend(int Percent) : P(Percent), a(Percent / 100.0), b((100.0 - Percent) / 100.0)
{
    if (P <= 0 || P >= 100)
        return;
    const int g = std::gcd(P, 100);
    if (50 % g != 0) {
        Kind = kxbNoTies;
        return;
    }
    if (P == 25 || P == 50 || P == 75) {
        Kind = kxbHalfEven;
        return;
    }
    Kind = kxbLookup;
    // Some 20 us to make: once per process and Percent, not once per blend.
    static std::once_flag made[100];
    static std::unique_ptr<TTieTables> tables[100];
    std::call_once(made[P], [&] { tables[P] = MakeTieTables(P, 100 / g, a, b); });
    Ties = tables[P].get();
}

uint8_t TBlend::Tie(int D, int S, int q) const
{
    if (Kind == kxbHalfEven)
        return static_cast<uint8_t>(q - (q & 1));
    if (!Ties)
        return Reference(D, S, a, b);
    const unsigned k = static_cast<unsigned>(q) << 8 | static_cast<unsigned>(S);
    return static_cast<uint8_t>(q - ((Ties->Down[k >> 3] >> (k & 7)) & 1));
}

void TBlend::Row(uint8_t* Dest, const uint8_t* Source, size_t Count, const uint8_t* NextDest,
                 const uint8_t* NextSource) const
{
    if (!Dest || !Source || Count == 0 || P == 100)
        return;
    if (P == 0) {
        std::memmove(Dest, Source, Count);
        return;
    }
    const auto d = reinterpret_cast<uintptr_t>(Dest), s = reinterpret_cast<uintptr_t>(Source);
    if (d != s && d < s + Count && s < d + Count) {
        // Overlapping rows: read the source first.
        const std::vector<uint8_t> copy(Source, Source + Count);
        Row(Dest, copy.data(), Count);
        return;
    }
    if (Kind == kxbNone) {
        for (size_t i = 0; i < Count; ++i)
            Dest[i] = Reference(Dest[i], Source[i], a, b);
        return;
    }
    size_t i = 0;
#ifdef KX_MERGE_SIMD
    const int level = MergeVectorLevel();
    if (level > 0 && Count >= 64 && d != s && (Kind != kxbLookup || Ties)) {
        const uint8_t* nd = NextDest ? NextDest : Dest;
        const uint8_t* ns = NextSource ? NextSource : Source;
        switch (Kind) {
        case kxbNoTies: i = RowVector<kxbNoTies>(level, Dest, Source, Count, *this, nd, ns); break;
        case kxbHalfEven: i = RowVector<kxbHalfEven>(level, Dest, Source, Count, *this, nd, ns); break;
        default: i = RowVector<kxbLookup>(level, Dest, Source, Count, *this, nd, ns); break;
        }
    }
#endif
    for (; i < Count; ++i)
        Dest[i] = IntegerRule(Dest[i], Source[i], *this);
}

int MergeVectorLevel()
{
    if (gVectorLevel < 0)
        gVectorLevel = DetectVectorLevel();
    return gVectorLevel;
}

void SetMergeVectorLevel(int Level)
{
    gVectorLevel = std::clamp(Level, 0, DetectVectorLevel());
}

}  // namespace Kestrixproc::detail
