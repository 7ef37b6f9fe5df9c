// What the application relies on from the library, checked against the library itself:
// the language row of the system locale, the thumbnail strip and the vector views.
#include <gtest/gtest.h>

#include <QLocale>

#include <string>

#include "core/bitmap.h"
#include "core/kxmsg.h"
#include "platform/exceptions.h"
#include "test_support.h"
#include "view/kestrixmview.h"
#include "view/kestrixvect.h"

TEST(LibraryContracts, SystemLanguageRows)
{
    struct Case {
        QLocale::Language Language;
        QLocale::Territory Territory;
        TMsgLanguage Expected;
    };
    const Case cases[] = {
        {QLocale::Chinese, QLocale::Taiwan, msChineseTraditional},
        {QLocale::Chinese, QLocale::China, msChinese},
        {QLocale::Chinese, QLocale::HongKong, msEnglish},   // other sub-languages: English
        {QLocale::Chinese, QLocale::Singapore, msEnglish},
        {QLocale::German, QLocale::Germany, msGerman},
        {QLocale::Persian, QLocale::Iran, msFarsi},
        {QLocale::Korean, QLocale::SouthKorea, msEnglish},  // no row of its own
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QLocale(c.Language, c.Territory).name().toStdString());
        EXPECT_EQ(Kxcoreutils::KXMsgLanguageOfLocale(QLocale(c.Language, c.Territory)), c.Expected);
    }
}

namespace {

void FillRgb(TKXBitmap& B, int W, int H, uint8_t V)
{
    B.Allocate(W, H, kx24RGB);
    B.Fill(V);
}

int AddLine(TKestrixVect& V, int X1, int Y1, int X2, int Y2)
{
    const int h = V.AddNewObject();
    V.SetObjKind(h, kxkLINE);
    V.SetObjRect(h, TRect{X1, Y1, X2, Y2});
    return h;
}

}  // namespace

TEST(LibraryContracts, ThumbnailStrip)
{
    TKestrixMView strip;
    TKXBitmap img;
    FillRgb(img, 8, 6, 90);
    strip.SetKXBitmapEx(strip.AppendImage(), &img);
    strip.SetSelectedItem(0);
    strip.InsertImageEx(1);  // the inserted item is not selected
    EXPECT_EQ(strip.GetImageCount(), 2);
    EXPECT_EQ(strip.GetSelectedItem(), 0);

    TKXBitmap out;
    EXPECT_THROW(strip.CopyToKXBitmap(strip.GetImageCount(), &out), EListError);
    EXPECT_THROW(strip.CopyToKXBitmap(-1, &out), EListError);

    // A morph of views whose line counts differ adds nothing and raises nothing.
    TKestrixVect source, target;
    FillRgb(*source.GetKXBitmap(), 32, 24, 10);
    FillRgb(*target.GetKXBitmap(), 32, 24, 200);
    AddLine(source, 1, 1, 20, 20);
    AddLine(target, 2, 2, 21, 21);
    AddLine(target, 5, 5, 9, 9);
    strip.Clear();
    EXPECT_NO_THROW(strip.CreateMorphingSequence(&source, &target, 4));
    EXPECT_EQ(strip.GetImageCount(), 0);
    target.RemoveObject(1);
    strip.CreateMorphingSequence(&source, &target, 4);
    EXPECT_EQ(strip.GetImageCount(), 5);
}

TEST(LibraryContracts, VectorViewsPairLinesByHandle)
{
    kxtest::TempDir d;
    TKestrixVect a, b;
    FillRgb(*a.GetKXBitmap(), 40, 40, 255);
    FillRgb(*b.GetKXBitmap(), 40, 40, 255);
    for (int i = 0; i < 3; ++i) {
        const int h = AddLine(a, i, i, 30, 30 - i);
        EXPECT_EQ(a.CopyObjectTo(h, &b), h);  // the same handle on both sides
    }
    EXPECT_EQ(a.GetSelObjects(5), 0);  // out of range answers 0
    a.RemoveObject(2);
    b.RemoveObject(2);
    EXPECT_EQ(AddLine(a, 3, 3, 9, 9), 2);  // the highest slot is reused
    EXPECT_EQ(a.CopyObjectTo(2, &b), 2);

    // A file that is not a line file is refused and the lines stay; a missing one raises.
    const std::string junk = d.file("junk.kxv");
    kxtest::WriteFileBytes(junk, "not a line file at all");
    EXPECT_FALSE(a.LoadFromFileKXV(junk));
    EXPECT_EQ(a.GetObjCount(), 3);
    EXPECT_THROW(a.LoadFromFileKXV(d.file("missing.kxv")), EFOpenError);

    a.SaveToFileKXV(d.file("a.kxv"));
    TKestrixVect c;
    ASSERT_TRUE(c.LoadFromFileKXV(d.file("a.kxv")));
    ASSERT_EQ(c.GetObjCount(), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(c.GetObjRect(c.GetObjFromIndex(i)), a.GetObjRect(a.GetObjFromIndex(i)));
}
