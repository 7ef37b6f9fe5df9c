// The SANE layer's reading of option descriptors: the values an option allows, and which of
// the sources backends name feeds pages how.
#include <gtest/gtest.h>

#if __has_include(<sane/sane.h>)

#include <string>
#include <vector>

#include "kxsane/saneoptions.h"

using kxsane::TAllowed;
using kxsane::TSourceKind;

TEST(SaneOptions, SourcesByTheNamesBackendsGiveThem)
{
    const struct {
        std::vector<std::string> Sources;
        const char *Flatbed, *Feeder, *Duplex;
    } cases[] = {
        {{"Flatbed", "Automatic Document Feeder"}, "Flatbed", "Automatic Document Feeder", ""},
        {{"Flatbed", "ADF", "Duplex"}, "Flatbed", "ADF", "Duplex"},
        {{"ADF Back", "ADF Front", "ADF Duplex"}, "", "ADF Front", "ADF Duplex"},
        {{"ADF Back"}, "", "ADF Back", ""},
        {{"Transparency Adapter", "FlatBed"}, "FlatBed", "", ""},
        {{"Normal", "Transparency Adapter"}, "Normal", "", ""},
        {{"FlatBed", "Automatic Document Feeder(left aligned)", "Automatic Document Feeder(left aligned,Duplex)"},
         "FlatBed", "Automatic Document Feeder(left aligned)", "Automatic Document Feeder(left aligned,Duplex)"},
        {{}, "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Sources.empty() ? std::string("none") : c.Sources[0]);
        EXPECT_EQ(kxsane::SourceFor(c.Sources, TSourceKind::Flatbed), c.Flatbed);
        EXPECT_EQ(kxsane::SourceFor(c.Sources, TSourceKind::Feeder), c.Feeder);
        EXPECT_EQ(kxsane::SourceFor(c.Sources, TSourceKind::Duplex), c.Duplex);
    }
}

// What a descriptor allows; constraints a device got wrong read as none.
TEST(SaneOptions, AllowedValuesOfADescriptor)
{
    const SANE_Range ints{75, 600, 0}, fixed{SANE_FIX(1), SANE_FIX(1200), 0}, reversed{SANE_FIX(9), SANE_FIX(1), 0};
    const SANE_Word list[] = {3, SANE_FIX(75), SANE_FIX(150.5), SANE_FIX(300)};
    const SANE_Word negative[] = {-1}, absurd[] = {1 << 30};
    const SANE_String_Const names[] = {"Flatbed", "ADF", nullptr};
    auto make = [](SANE_Value_Type Type, SANE_Constraint_Type Con) {
        SANE_Option_Descriptor d{};
        d.type = Type;
        d.size = sizeof(SANE_Word);
        d.constraint_type = Con;
        return d;
    };
    SANE_Option_Descriptor d = make(SANE_TYPE_INT, SANE_CONSTRAINT_RANGE);
    d.constraint.range = &ints;
    TAllowed a = kxsane::AllowedOf(d);
    EXPECT_EQ(a.Kind, TAllowed::Range);
    EXPECT_EQ(a.Min, 75);
    EXPECT_EQ(a.Max, 600);
    EXPECT_EQ(a.Step, 1);  // whole numbers

    d = make(SANE_TYPE_FIXED, SANE_CONSTRAINT_RANGE);
    d.constraint.range = &fixed;
    a = kxsane::AllowedOf(d);
    EXPECT_EQ(a.Kind, TAllowed::Range);
    EXPECT_EQ(a.Max, 1200);
    EXPECT_EQ(a.Step, 0);  // any value between

    d = make(SANE_TYPE_FIXED, SANE_CONSTRAINT_WORD_LIST);
    d.constraint.word_list = list;
    a = kxsane::AllowedOf(d);
    EXPECT_EQ(a.Kind, TAllowed::NumberList);
    EXPECT_EQ(a.Numbers, (std::vector<double>{75, 150.5, 300}));

    d = make(SANE_TYPE_STRING, SANE_CONSTRAINT_STRING_LIST);
    d.constraint.string_list = names;
    a = kxsane::AllowedOf(d);
    EXPECT_EQ(a.Kind, TAllowed::NameList);
    EXPECT_EQ(a.Names, (std::vector<std::string>{"Flatbed", "ADF"}));

    SANE_Option_Descriptor wrong[6];
    wrong[0] = make(SANE_TYPE_FIXED, SANE_CONSTRAINT_RANGE);
    wrong[0].constraint.range = &reversed;
    wrong[1] = make(SANE_TYPE_INT, SANE_CONSTRAINT_RANGE);
    wrong[1].constraint.range = nullptr;
    wrong[2] = make(SANE_TYPE_INT, SANE_CONSTRAINT_WORD_LIST);
    wrong[2].constraint.word_list = negative;
    wrong[3] = make(SANE_TYPE_INT, SANE_CONSTRAINT_WORD_LIST);
    wrong[3].constraint.word_list = absurd;
    wrong[4] = make(SANE_TYPE_STRING, SANE_CONSTRAINT_WORD_LIST);
    wrong[4].constraint.word_list = list;
    wrong[5] = make(SANE_TYPE_INT, SANE_CONSTRAINT_STRING_LIST);
    wrong[5].constraint.string_list = names;
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(kxsane::AllowedOf(wrong[i]).Kind, TAllowed::Any) << i;
}

#endif
