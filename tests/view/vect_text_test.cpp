// Texts of the vector view: editing in place at 150 %, texts along curves, labels, the
// one-line text offsets and the laid-out text of a memo.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QLocale>
#include <QTest>

#include <cmath>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/stream.h"
#include "view/kestrixvect.h"
#include "view/kxtextcontrol.h"

namespace {

struct TextView {
    TKestrixVect View;
    int Changed = 0;
    TextView(int W = 400, int H = 300)
    {
        View.SetBorderStyle(bsNone);
        View.SetBounds(0, 0, W, H);
        View.GetKXBitmap()->Allocate(W, H, kx24RGB);
        View.GetKXBitmap()->Fill(0xFFFFFF);
        View.OnVectorialChanged = [this](TObject*) { ++Changed; };
        View.show();
        View.Update();
        QApplication::processEvents();
    }
    int Add(TKXVObjectKind Kind, TRect R, const std::string& Text)
    {
        const int h = View.AddNewObject();
        View.SetObjKind(h, Kind);
        View.SetObjRect(h, R);
        TKXVObject* o = View.GetObj(h);
        o->Text = Text;
        o->Font.emplace();
        std::strcpy(o->Font->lfFaceName, "DejaVu Sans");
        o->Font->lfHeight = -20;
        o->PenColor = 0x000000;
        o->BrushStyle = bsClear;
        return h;
    }
    // The image with the objects drawn on it, as the view paints them.
    QImage Drawn()
    {
        View.Update();
        QApplication::processEvents();
        return View.grab().toImage().convertToFormat(QImage::Format_RGB32);
    }
};

// The bounding box of the dark pixels in R.
QRect Ink(const QImage& I, QRect R)
{
    QRect box;
    for (int y = std::max(R.top(), 0); y <= std::min(R.bottom(), I.height() - 1); ++y)
        for (int x = std::max(R.left(), 0); x <= std::min(R.right(), I.width() - 1); ++x)
            if (qGray(I.pixel(x, y)) < 128)
                box |= QRect(x, y, 1, 1);
    return box;
}

}  // namespace

TEST(VectText, EditingInPlaceAt150Percent)
{
    TextView t;
    t.View.SetZoom(150);
    const int h = t.Add(kxkTEXT, TRect{20, 20, 120, 50}, "abc");
    t.View.SetMouseInteractVt(miObjectSelect);
    QApplication::processEvents();
    t.View.SetObjTextEditMode(h);
    ASSERT_EQ(t.View.GetObjTextEditMode(), h);
    TKXEdit* e = t.View.GetTextEdit();
    ASSERT_TRUE(e && e->isVisible());
    EXPECT_EQ(e->geometry(), QRect(t.View.XBmp2Scr(20), t.View.YBmp2Scr(20), t.View.XBmp2Scr(120) - t.View.XBmp2Scr(20),
                                   t.View.YBmp2Scr(50) - t.View.YBmp2Scr(20)));
    EXPECT_EQ(e->font().pixelSize(), 30);  // Trunc(20 x 1.5)
    const int before = t.Changed;
    QTest::keyClicks(e, "de");
    QTest::keyClick(e, Qt::Key_Return);
    EXPECT_EQ(t.View.GetObjTextEditMode(), -1);
    EXPECT_EQ(t.View.GetObj(h)->Text, "abcde");
    EXPECT_EQ(t.Changed, before + 1);
    // Escape takes back the last change.
    t.View.SetObjTextEditMode(h);
    QTest::keyClicks(e, "x");
    QTest::keyClick(e, Qt::Key_Escape);
    EXPECT_EQ(t.View.GetObj(h)->Text, "abcde");
    // TextAutoSize: typing widens the box by the text plus "M", closing to the text.
    t.View.GetObj(h)->TextAutoSize = true;
    t.View.SetObjTextEditMode(h);
    QTest::keyClicks(e, "f");
    const QFontMetrics fm(e->font());
    const int w = fm.horizontalAdvance(e->text()), m = fm.horizontalAdvance('M');
    EXPECT_EQ(t.View.GetObj(h)->x2, 20 + static_cast<int>((w + m) / 1.5));
    t.View.CancelInteracts();
    EXPECT_EQ(t.View.GetObj(h)->x2, 20 + static_cast<int>(w / 1.5));
    // A double click on the text opens the editor over its box.
    t.View.CancelInteracts();
    QTest::mouseDClick(t.View.viewport(), Qt::LeftButton, Qt::NoModifier,
                       QPoint(t.View.XBmp2Scr(40), t.View.YBmp2Scr(35)));
    QApplication::processEvents();
    EXPECT_EQ(t.View.GetObjTextEditMode(), h);
    t.View.CancelInteracts();
}

TEST(VectText, MemoEditingHoldsTheMemoAndGrows)
{
    TextView t;
    t.View.SetZoom(150);
    const int h = t.Add(kxkMEMO, TRect{10, 10, 150, 40}, "one");
    t.View.GetObj(h)->TextAutoSize = true;
    t.View.SetObjTextEditMode(h);
    TKXTextControl* m = t.View.GetMemoEdit();
    ASSERT_TRUE(m && m->isVisible());
    EXPECT_EQ(m->Text, "one");
    EXPECT_TRUE(t.View.GetObj(h)->Text.empty());  // held by the editor
    m->Caret = 3;
    for (const char* line : {"\ntwo", "\nthree", "\nfour", "\nfive"}) {
        for (const char* c = line; *c; ++c) {
            if (*c == '\n') {
                uint16_t k = VK_RETURN;
                m->KeyDown(k, 0);
            } else {
                m->AddChar(*c);
            }
        }
        m->TKXControl::Update();
        QApplication::processEvents();
        m->TKXControl::Update();
    }
    // A save during the edit reads the editor's text.
    TMemoryStream s;
    ASSERT_TRUE(t.View.SaveToStreamKXV(&s));
    TKestrixVect copy;
    s.SetPosition(0);
    ASSERT_TRUE(copy.LoadFromStreamKXV(&s));
    EXPECT_EQ(copy.GetObj(copy.GetObjFromIndex(0))->Text, "one\ntwo\nthree\nfour\nfive");
    const int grownHeight = m->GetClientHeight();
    t.View.CancelInteracts();
    EXPECT_EQ(t.View.GetObj(h)->Text, "one\ntwo\nthree\nfour\nfive");
    EXPECT_EQ(t.View.GetObj(h)->y2, 10 + static_cast<int>(grownHeight / 1.5));
    EXPECT_GT(t.View.GetObj(h)->y2, 40);
    // Removing the edited object closes the editor first.
    t.View.SetObjTextEditMode(h);
    t.View.RemoveObject(h);
    EXPECT_EQ(t.View.GetObjTextEditMode(), -1);
    EXPECT_FALSE(t.View.GetMemoEdit()->isVisible());
    // With nothing edited the format record is the default one.
    std::unique_ptr<TKXMemoEditCharInfo> info(t.View.MemoEditingGetCharInfo());
    EXPECT_EQ(info->Align, kxjLeft);
}

TEST(VectText, TheViewHandsItsFocusOnToTheOpenEditor)
{
    TextView t;
    t.View.activateWindow();
    QApplication::setActiveWindow(&t.View);
    const int text = t.Add(kxkTEXT, TRect{20, 20, 120, 50}, "abc");
    const int memo = t.Add(kxkMEMO, TRect{20, 80, 160, 140}, "memo");
    // Nothing edited: the view keeps the focus it is given.
    t.View.setFocus();
    QApplication::processEvents();
    EXPECT_TRUE(t.View.hasFocus());
    struct Case {
        int Obj;
        QWidget* (*Editor)(TKestrixVect&);
    } cases[] = {{text, [](TKestrixVect& V) -> QWidget* { return V.GetTextEdit(); }},
                 {memo, [](TKestrixVect& V) -> QWidget* { return V.GetMemoEdit(); }}};
    for (const Case& c : cases) {
        t.View.SetObjTextEditMode(c.Obj);
        QWidget* editor = c.Editor(t.View);
        ASSERT_TRUE(editor && editor->isVisible()) << c.Obj;
        // The focus goes elsewhere and comes back to the view: the editor takes it on.
        editor->clearFocus();
        t.View.setFocus();
        QApplication::processEvents();
        EXPECT_TRUE(editor->hasFocus()) << c.Obj;
        t.View.CancelInteracts();
        QApplication::processEvents();
        EXPECT_TRUE(t.View.hasFocus()) << c.Obj;
    }
}

TEST(VectText, CurvesLabelsAndOffsets)
{
    TextView t;
    const int h = t.Add(kxkTEXT, TRect{50, 50, 250, 150}, "abcdefghij");
    t.View.SetObjTextCurveShape(h, kxcEllipse, 0, false);
    const auto& pts = t.View.GetObj(h)->CurvePoints;
    EXPECT_TRUE(pts.size() == 361 || pts.size() == 362) << pts.size();
    EXPECT_DOUBLE_EQ(pts[0].X, 0.5);
    EXPECT_DOUBLE_EQ(pts[0].Y, 1.0);
    std::vector<int> esc;
    t.View.OnCurveCharEscapement = [&](int E) { esc.push_back(E); };
    for (auto [shape, want] : {std::pair{kxcVertical, 900}, std::pair{kxcHorizontal, 1800}}) {
        esc.clear();
        t.View.SetObjTextCurveShape(h, shape, 0, false);
        t.Drawn();
        ASSERT_FALSE(esc.empty());
        for (int e : esc)
            EXPECT_EQ(e, want);
    }
    // Ten characters on a tiny curve with repeated points.
    t.View.GetObj(h)->CurvePoints = {{0.5, 0.5}, {0.5, 0.5}, {0.5001, 0.5}, {0.5001, 0.5}};
    t.Drawn();
    t.View.OnCurveCharEscapement = nullptr;
    t.View.GetObj(h)->CurvePoints.clear();
    t.View.GetObj(h)->Kind = kxkNONE;

    // A label drawn from right to left with kxlBegin lies right of its start point.
    const int l = t.Add(kxkLINELABEL, TRect{300, 200, 200, 200}, "Lbl");
    t.View.GetObj(l)->LabelPos = kxlBegin;
    t.View.GetObj(l)->LabelBrushStyle = bsClear;
    const QImage img = t.Drawn();
    // Below the line (the label's end lies on the line's own row).
    const QRect ink = Ink(img, QRect(t.View.XBmp2Scr(150), t.View.YBmp2Scr(202), 250, 60));
    ASSERT_FALSE(ink.isNull());
    EXPECT_GE(ink.left(), t.View.XBmp2Scr(300) - 1);
}

TEST(VectText, OneLineTextSitsAtThePartsOffsets)
{
    TextView t;
    const int h = t.Add(kxkTEXT, TRect{40, 40, 240, 100}, "Hello");
    t.View.GetObj(h)->TextAlign = kxjCenter;
    t.View.GetObj(h)->PenStyle = psClear;
    const QImage img = t.Drawn();
    TFont f;
    f.SetName("DejaVu Sans");
    f.SetHeight(-20);
    const QFontMetrics fm(f.ToQFont());
    const int Wt = fm.horizontalAdvance("Hello"), Ht = fm.height();
    const int Ox = (200 - Wt) >> 1, Oy = (60 - Ht) >> 1;
    // The ink of the glyphs lies within the text cell placed at (40 + Ox, 40 + Oy).
    const QRect ink = Ink(img, QRect(t.View.XBmp2Scr(41), t.View.YBmp2Scr(41), 198, 58));
    ASSERT_FALSE(ink.isNull());
    const QRect cell(t.View.XBmp2Scr(40 + Ox), t.View.YBmp2Scr(40 + Oy), Wt, Ht);
    EXPECT_GE(ink.left(), cell.left() - 1);
    EXPECT_LE(ink.right(), cell.right() + 1);
    EXPECT_GE(ink.top(), cell.top() - 1);
    EXPECT_LE(ink.bottom(), cell.bottom() + 1);
    EXPECT_NEAR(ink.center().x(), cell.center().x(), 2);
}

TEST(VectText, FormattedStringOfAWrappedMemo)
{
    TextView t;
    // Two words a line: the box's usable width is two words and their space, plus 3.
    TFont f;
    f.SetName("DejaVu Sans");
    f.SetHeight(-20);
    const QFontMetrics fm(f.ToQFont());
    int two = 0;
    for (char c : std::string("aaaa aaaa "))
        two += fm.horizontalAdvance(QChar(c));
    const std::string text = "aaaa aaaa aaaa aaaa aaaa aaaa";
    const int h = t.Add(kxkMEMO, TRect{10, 10, 10 + two + 5 - 1, 200}, text);
    t.Drawn();
    auto bytes = [&] {
        std::string r;
        TBitmap* b = t.View.GetBackBuffer();
        for (int y = 0; b && y < b->GetHeight(); ++y)
            r.append(reinterpret_cast<const char*>(b->ScanLine(y)), size_t(b->GetWidth()) * 3);
        return r;
    };
    const std::string before = bytes();
    ASSERT_FALSE(before.empty());
    std::string s;
    t.View.GetMemoFormattedString(h, s);
    EXPECT_EQ(std::count(s.begin(), s.end(), '\n'), 2) << s;
    std::string flat = s;
    std::erase(flat, '\n');
    EXPECT_EQ(flat, text);
    EXPECT_EQ(bytes(), before);
}

// Bold made in the memo editor shows while editing and stays drawn once the editor closes.
TEST(VectText, BoldInAnEditedMemoIsDrawnBold)
{
    TextView t;
    const int h = t.Add(kxkMEMO, TRect{10, 10, 390, 120}, "plain words here");
    t.View.GetObj(h)->FontLocked = false;  // the memo keeps per-character formats
    auto darkIn = [](const QImage& I, QRect R) {
        int n = 0;
        for (int y = R.top(); y <= R.bottom(); ++y)
            for (int x = R.left(); x <= R.right(); ++x)
                n += qGray(I.pixel(x, y)) < 128;
        return n;
    };
    const QRect area(10, 10, 380, 60);
    const int plain = darkIn(t.Drawn(), area);
    ASSERT_GT(plain, 50);
    t.View.SetObjTextEditMode(h);
    TKXTextControl* m = t.View.GetMemoEdit();
    ASSERT_TRUE(m && m->isVisible());
    m->SelStart = 0;
    m->SelEnd = 16;
    QTest::keyClick(m, Qt::Key_B, Qt::ControlModifier);
    m->SelStart = m->SelEnd = 0;
    m->TKXControl::Update();
    QApplication::processEvents();
    const int editing = darkIn(m->grab().toImage().convertToFormat(QImage::Format_RGB32), m->rect());
    if (const char* shot = std::getenv("KX_BOLD_MEMO_SCREENSHOT"))
        t.View.grab().save(QString::fromUtf8(shot));
    t.View.CancelInteracts();
    ASSERT_EQ(t.View.GetObjTextEditMode(), -1);
    const int closed = darkIn(t.Drawn(), area);
    EXPECT_GT(editing, plain * 5 / 4) << "bold while editing";
    EXPECT_GT(closed, plain * 5 / 4) << "bold once written back";
    const TKXVObject* o = t.View.GetObj(h);
    ASSERT_FALSE(o->MemoCharFormats.empty());
}

// The editors ask for the Greek or Russian character set under those locales; the view's
// font keeps it (Qt's fonts are Unicode, so nothing drawn changes).
TEST(VectText, GreekAndRussianLocalesSetTheViewFontCharset)
{
    const struct {
        QLocale::Language Language;
        uint8_t Charset;
    } cases[] = {{QLocale::Greek, GREEK_CHARSET}, {QLocale::Russian, RUSSIAN_CHARSET}, {QLocale::German, 0},
                 {QLocale::English, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(Kxvect::KXTextEditCharset(QLocale(c.Language)), c.Charset) << c.Language;
    const QLocale before;
    for (const auto kind : {kxkTEXT, kxkMEMO}) {
        TextView t;
        const int h = t.Add(kind, TRect{10, 10, 150, 40}, "abc");
        EXPECT_EQ(t.View.GetFont()->GetCharset(), DEFAULT_CHARSET);
        QLocale::setDefault(QLocale(QLocale::Russian));
        t.View.SetObjTextEditMode(h);
        QLocale::setDefault(before);
        EXPECT_EQ(t.View.GetFont()->GetCharset(), RUSSIAN_CHARSET) << kind;
        t.View.CancelInteracts();
        TFont copy;
        copy.Assign(t.View.GetFont());
        EXPECT_EQ(copy.GetCharset(), RUSSIAN_CHARSET);
    }
}
