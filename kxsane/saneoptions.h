// What a SANE option allows (a range, a list of numbers or of names), and which of a device's
// sources feeds pages: SANE names no sources of its own, so the backends' names are judged
// by the words they use ("ADF", "Automatic Document Feeder", "ADF Duplex", "Flatbed"), and
// their scan modes likewise.
// Plain functions of the descriptors, without a device, for every module that drives SANE.
#pragma once

#include <sane/sane.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace kxsane {

// More values than any device offers: a longer list (or a negative count) is not believed.
constexpr int kMaxAllowedValues = 4096;

struct TAllowed {
    enum TKind : uint8_t { Any, Range, NumberList, NameList };
    TKind Kind = Any;
    // Range: Step 0 allows every value between Min and Max.
    double Min = 0, Max = 0, Step = 0;
    std::vector<double> Numbers;
    std::vector<std::string> Names;
};

inline double WordValue(SANE_Value_Type Type, SANE_Word W) { return Type == SANE_TYPE_FIXED ? SANE_UNFIX(W) : W; }

// A constraint the device got wrong (no range, a list of absurd length, numbers of an
// option that holds none) reads as no constraint.
inline TAllowed AllowedOf(const SANE_Option_Descriptor& D)
{
    TAllowed a;
    const bool numeric = D.type == SANE_TYPE_INT || D.type == SANE_TYPE_FIXED;
    switch (D.constraint_type) {
    case SANE_CONSTRAINT_RANGE:
        if (!numeric || !D.constraint.range || D.constraint.range->min > D.constraint.range->max)
            break;
        a.Kind = TAllowed::Range;
        a.Min = WordValue(D.type, D.constraint.range->min);
        a.Max = WordValue(D.type, D.constraint.range->max);
        // Whole numbers step by one at least.
        a.Step = D.constraint.range->quant > 0 ? WordValue(D.type, D.constraint.range->quant)
                 : D.type == SANE_TYPE_INT ? 1
                                            : 0;
        break;
    case SANE_CONSTRAINT_WORD_LIST: {
        const SANE_Word* w = D.constraint.word_list;
        if (!numeric || !w || w[0] < 0 || w[0] > kMaxAllowedValues)
            break;
        a.Kind = TAllowed::NumberList;
        for (SANE_Word i = 1; i <= w[0]; ++i)
            a.Numbers.push_back(WordValue(D.type, w[i]));
        break;
    }
    case SANE_CONSTRAINT_STRING_LIST: {
        const SANE_String_Const* s = D.constraint.string_list;
        if (D.type != SANE_TYPE_STRING || !s)
            break;
        std::vector<std::string> names;
        for (int i = 0; s[i]; ++i) {
            if (i == kMaxAllowedValues)
                return a;
            names.emplace_back(s[i]);
        }
        a.Kind = TAllowed::NameList;
        a.Names = std::move(names);
        break;
    }
    default:
        break;
    }
    return a;
}

// Where the pages of a source come from.
enum class TSourceKind : uint8_t { Flatbed, Feeder, Duplex };

inline bool HasWord(const std::string& Name, const char* Word)
{
    std::string low = Name;
    std::transform(low.begin(), low.end(), low.begin(), [](unsigned char c) { return std::tolower(c); });
    return low.find(Word) != std::string::npos;
}

// What a scan mode gives, judged by the words backends name modes with ("Color", "Gray",
// "Lineart", "Halftone", "Grayscale", "24bit Color", ...). Colour of one bit a sample
// ("Color Lineart") is Other: no frame of it is taken.
enum class TModeKind : uint8_t { Colour, Grey, LineArt, Halftone, Other };

inline TModeKind ModeKind(const std::string& Name)
{
    const bool colour = HasWord(Name, "color") || HasWord(Name, "colour");
    if (HasWord(Name, "lineart") || HasWord(Name, "binary") || HasWord(Name, "black"))
        return colour ? TModeKind::Other : TModeKind::LineArt;
    if (HasWord(Name, "halftone") || HasWord(Name, "dither"))
        return colour ? TModeKind::Other : TModeKind::Halftone;
    if (colour)
        return TModeKind::Colour;
    if (HasWord(Name, "gray") || HasWord(Name, "grey"))
        return TModeKind::Grey;
    return TModeKind::Other;
}

// Anything that is not a feeder is a flatbed here (transparency units and film holders too).
inline TSourceKind SourceKind(const std::string& Name)
{
    if (HasWord(Name, "duplex"))
        return TSourceKind::Duplex;
    if (HasWord(Name, "adf") || HasWord(Name, "feeder"))
        return TSourceKind::Feeder;
    return TSourceKind::Flatbed;
}

// The source among Sources for pages of Kind; "" when the device has none. A feeder is
// read from its front unless only its back is offered; a flatbed by the name that says so
// before any transparency unit.
inline std::string SourceFor(const std::vector<std::string>& Sources, TSourceKind Kind)
{
    std::string second;
    for (const std::string& s : Sources) {
        if (SourceKind(s) != Kind)
            continue;
        const bool first = Kind == TSourceKind::Feeder     ? !HasWord(s, "back")
                           : Kind == TSourceKind::Flatbed ? HasWord(s, "flatbed")
                                                          : true;
        if (first)
            return s;
        if (second.empty())
            second = s;
    }
    return second;
}

}  // namespace kxsane
