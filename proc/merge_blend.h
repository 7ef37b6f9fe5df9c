// The blend of _Merge on rows of bytes: Dest := blimit(Round(Dest x a + Source x b)),
// a = Percent / 100, b = (100 - Percent) / 100, Round half to even, byte-identical to
// that rule in doubles whatever the instruction set used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace Kestrixproc::detail {

// The ties of one Percent (one of 1..99 where gcd(Percent, 100) divides 50), made once per
// process on first use and shared by every blend at that Percent.
struct TTieTables {
    // Bit q << 8 | S: the tie whose fast value is q rounds down to q - 1.
    uint8_t Down[8192] = {};
    // The same bits by D for vector lookups: a tie's S is c(D) + Period x j, and bit j of
    // the byte tables Bytes[j / 8][D] says it rounds down; JOf[S] = S div Period.
    int Period = 0;
    int ByteTables = 0;
    uint8_t JOf[256] = {};
    uint8_t Bytes[4][256] = {};
    // gcd(P, 100) = 1 (Period 100): a tie's S is Residue[D] modulo 100.
    uint8_t Residue[256] = {};
    // Most ties settle as with 25, 50 and 75, to the even neighbour: the doubles land on
    // the half itself. MostlyEven: of the ties of D and D + 128 (D < 128) at most one
    // does not, and Uneven[D] is its S; where none, an S that is no tie of either.
    // UnevenTies counts those that do not; UnevenUp: each of them goes up, to q.
    bool MostlyEven = false;
    int UnevenTies = 0;
    bool UnevenUp = true;
    uint8_t Uneven[128] = {};
};

class TBlend {
public:
    explicit TBlend(int Percent);

    // Count bytes. NextDest and NextSource, when known, are the rows that follow, fetched
    // early. Overlapping Dest and Source are blended as if Source were read first.
    void Row(uint8_t* Dest, const uint8_t* Source, size_t Count, const uint8_t* NextDest = nullptr,
             const uint8_t* NextSource = nullptr) const;

    // How the exact halves ("ties") of 0 < Percent < 100 are settled.
    enum TKind {
        kxbNone,      // Percent outside 1..99: the plain rule
        kxbNoTies,    // D P + S (100 - P) is never 50 modulo 100
        kxbHalfEven,  // a and b exact (25, 50, 75): the doubles land on the half itself
        kxbLookup     // anything else: one bit per tie, from the tables
    };

    int P;
    double a, b;
    TKind Kind = kxbNone;
    const TTieTables* Ties = nullptr;  // kxbLookup only
    // 100, read at run time so that the vector code multiplies rather than shifting and adding.
    int Hundred = 100;

    uint8_t Tie(int D, int S, int q) const;
};

int MergeVectorLevel();
void SetMergeVectorLevel(int Level);

}  // namespace Kestrixproc::detail
