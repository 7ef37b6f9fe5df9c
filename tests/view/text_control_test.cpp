// The in-place text control: editing through keys and the mouse, format records, the
// clipboard (with Python reading our payload), and the layout in DejaVu Sans.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QMimeData>
#include <QTest>

#include <cstring>
#include <string>
#include <vector>

#include "platform/bitmap.h"
#include "test_support.h"
#include "view/kxtextcontrol.h"

namespace {

struct Control {
    TKXTextControl C;
    Control(int W = 300, int H = 200)
    {
        C.Font.SetName("DejaVu Sans");
        C.Font.SetHeight(-16);
        C.Font.SetColor(0x000000);
        C.BoxBrush.SetColor(0xFFFFFF);
        C.SetBounds(0, 0, W, H);
        C.Init();
        C.show();
        C.setFocus();
        QApplication::processEvents();
    }
    void Layout() { C.Invalidate(); QApplication::processEvents(); C.TKXControl::Update(); }
    void Key(int QtKey, Qt::KeyboardModifiers M = Qt::NoModifier) { QTest::keyClick(&C, Qt::Key(QtKey), M); Layout(); }
    void Type(const char* S) { QTest::keyClicks(&C, S); Layout(); }
    int Count(int Format) const { return C.CharInfos[size_t(Format)].RefCount; }
};

void PasteMime(QMimeData* M) { QGuiApplication::clipboard()->setMimeData(M); }

}  // namespace

TEST(TextControl, EditingTable)
{
    struct Step {
        const char* Name;
        std::function<void(Control&)> Do;
        std::function<void(Control&)> Check;
    };
    Control t;
    const std::vector<Step> steps = {
        {"type ab, Return, c", [](Control& c) { c.Type("ab"); c.Key(Qt::Key_Return); c.Type("c"); },
         [](Control& c) {
             EXPECT_EQ(c.C.Text, "ab\nc");
             ASSERT_EQ(c.C.CharInfos.size(), 1u);
             EXPECT_EQ(c.Count(0), 4);
         }},
        {"Home, End on the second line", [](Control& c) { c.Key(Qt::Key_Home); },
         [](Control& c) { EXPECT_EQ(c.C.Caret, 3); }},
        {"Up", [](Control& c) { c.Key(Qt::Key_Up); }, [](Control& c) { EXPECT_EQ(c.C.Caret, 0); }},
        {"End", [](Control& c) { c.Key(Qt::Key_End); }, [](Control& c) { EXPECT_EQ(c.C.Caret, 2); }},
        {"Down", [](Control& c) { c.Key(Qt::Key_Down); }, [](Control& c) { EXPECT_EQ(c.C.Caret, 4); }},
        {"Ctrl+Home, overwrite", [](Control& c) { c.Key(Qt::Key_Home, Qt::ControlModifier); c.Key(Qt::Key_Insert); c.Type("x"); c.Key(Qt::Key_Insert); },
         [](Control& c) { EXPECT_EQ(c.C.Text, "xb\nc"); }},
        {"Shift+Right twice from 1", [](Control& c) { c.Key(Qt::Key_Right, Qt::ShiftModifier); c.Key(Qt::Key_Right, Qt::ShiftModifier); },
         [](Control& c) { EXPECT_EQ(c.C.SelStart, 1); EXPECT_EQ(c.C.SelEnd, 3); }},
        {"Shift+Left", [](Control& c) { c.Key(Qt::Key_Left, Qt::ShiftModifier); },
         [](Control& c) { EXPECT_EQ(c.C.SelStart, 1); EXPECT_EQ(c.C.SelEnd, 2); }},
        {"Ctrl+B on the selection", [](Control& c) { c.Key(Qt::Key_B, Qt::ControlModifier); },
         [](Control& c) {
             EXPECT_EQ(c.C.CharInfos[size_t(c.C.CharInfoIndex[1])].FontStyle & fsBoldBit, fsBoldBit);
             EXPECT_EQ(c.C.CharInfos[size_t(c.C.CharInfoIndex[0])].FontStyle & fsBoldBit, 0);
         }},
        {"DecFontSize at height 1 and -1 gives 1", [](Control& c) {
             TKXCharInfo f = c.C.CharInfos[0];
             for (int h : {1, -1}) {
                 f.FontHeight = h;
                 c.C.SaveCharInfo(1, f);
                 c.C.SelStart = 1;
                 c.C.SelEnd = 2;
                 c.C.DecFontSize();
                 EXPECT_EQ(c.C.CharInfos[size_t(c.C.CharInfoIndex[1])].FontHeight, 1) << h;
             }
             f.FontHeight = -4096;
             c.C.SaveCharInfo(1, f);
             c.C.IncFontSize();
             EXPECT_EQ(c.C.CharInfos[size_t(c.C.CharInfoIndex[1])].FontHeight, -4096);
         },
         [](Control&) {}},
        {"double click selects the word", [](Control& c) {
             c.C.ResetSelection();
             c.Layout();
             QTest::mouseDClick(c.C.viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(c.C.CacheX[0] + 2, c.C.CacheY[0] + 3));
             c.Layout();
         },
         [](Control& c) { EXPECT_EQ(c.C.SelStart, 0); EXPECT_EQ(c.C.SelEnd, 2); }},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.Name);
        s.Do(t);
        s.Check(t);
    }
    // Records without characters go; records still used stay.
    t.C.RemoveUnreferenced();
    for (int32_t i : t.C.CharInfoIndex)
        EXPECT_LT(i, static_cast<int32_t>(t.C.CharInfos.size()));
}

TEST(TextControlInterop, ClipboardPayloadAndPlainText)
{
    Control t;
    t.Type("ab");
    t.Key(Qt::Key_Return);
    t.Type("cd");
    t.C.SelStart = 0;
    t.C.SelEnd = 5;
    t.C.SwitchFontStyle(fsItalicBit);
    t.C.CopyToClipboard();
    const QMimeData* m = QGuiApplication::clipboard()->mimeData();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->text().toStdString(), "ab\r\ncd");
    const QByteArray payload = m->data(KXTEXTMEMOCLIPFORMAT);
    ASSERT_EQ(payload.size(), 5 + 1 + 280 * 5);
    kxtest::TempDir dir;
    kxtest::WriteFileBytes(dir.file("p.bin"), std::string(payload.constData(), size_t(payload.size())));
    kxtest::WriteFileBytes(dir.file("r.py"), R"(
import struct, sys
d = open(sys.argv[1], "rb").read()
n = d.index(b"\0")
out = [d[:n].decode("latin-1").replace("\n", "|")]
for i in range(n):
    r = d[n + 1 + 280 * i:n + 1 + 280 * (i + 1)]
    count, = struct.unpack_from("<i", r, 0)
    name = r[5:5 + r[4]].decode("latin-1")
    assert r[5 + r[4]:260] == bytes(255 - r[4]), "name padding"
    height, = struct.unpack_from("<i", r, 260)
    style = r[264]
    assert r[265:268] == b"\0\0\0" and r[278:280] == b"\0\0", "padding"
    color, back = struct.unpack_from("<II", r, 268)
    out.append("%s %d %d %06x %06x %d %d" % (name, height, style, color, back, r[276], r[277]))
print(";".join(out))
)");
    std::string out;
    ASSERT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " " + dir.file("r.py") + " " + dir.file("p.bin"), &out), 0)
        << out;
    EXPECT_EQ(out.substr(0, out.find(';')), "ab|cd");
    EXPECT_NE(out.find("DejaVu Sans -16 2 000000 ffffff 0 0"), std::string::npos) << out;

    // A private paste restores the formats; CR LF pastes as LF.
    Control u;
    u.Key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(u.C.Text, "ab\ncd");
    EXPECT_EQ(u.C.CharInfos[size_t(u.C.CharInfoIndex[0])].FontStyle, fsItalicBit);
    auto* plain = new QMimeData;
    plain->setText("x\r\ny");
    PasteMime(plain);
    Control v;
    v.C.PasteFromClipboard();
    EXPECT_EQ(v.C.Text, "x\ny");
}

TEST(TextControl, CutCopyAndPasteMessagesActAsTheirKeys)
{
    Control t;
    t.Type("hello world");
    t.C.SelStart = 0;
    t.C.SelEnd = 5;
    t.C.WMCopy();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "hello");
    EXPECT_EQ(t.C.Text, "hello world");
    t.C.SelStart = 5;
    t.C.SelEnd = 11;
    t.C.WMCut();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), " world");
    EXPECT_EQ(t.C.Text, "hello");
    t.C.Caret = 0;
    t.C.WMPaste();
    EXPECT_EQ(t.C.Text, " worldhello");
}

TEST(TextControl, LayoutInDejaVuSans)
{
    const QFont font = [] {
        TFont f;
        f.SetName("DejaVu Sans");
        f.SetHeight(-16);
        return f.ToQFont();
    }();
    const QFontMetrics fm(font);
    auto laid = [](const std::string& Text, TKXAlignment Align, double Zoom, int W) {
        auto c = std::make_unique<TKXTextControl>();
        c->Font.SetName("DejaVu Sans");
        c->Font.SetHeight(-16);
        c->DefaultAlign = Align;
        c->Text = Text;
        c->Zoom = Zoom;
        c->Init();
        TBitmap b;
        b.SetPixelFormat(pf24bit);
        b.SetSize(1000, 400);
        c->PaintTo(b.GetCanvas(), 0, 0, W, 300);
        return c;
    };
    const int UW = 200 - 2, LX = 1;
    {
        // A long word breaks where its next character would reach UW.
        const std::string word(60, 'W');
        auto c = laid(word, kxjLeft, 1, 200);
        int k = 0, x = 0;
        while (x + fm.horizontalAdvance('W') + 2 < UW) {
            x += fm.horizontalAdvance('W');
            ++k;
        }
        EXPECT_EQ(c->CacheY[size_t(k)], c->CacheY[0] + fm.height());
        EXPECT_EQ(c->CacheX[size_t(k)], LX);
        EXPECT_EQ(c->CacheY[size_t(k - 1)], c->CacheY[0]);
    }
    {
        // A line with spaces breaks after its last space.
        const std::string text = "aaaa bbbb cccc dddd eeee ffff gggg hhhh iiii";
        auto c = laid(text, kxjLeft, 1, 200);
        size_t firstOfLine2 = 0;
        while (c->CacheY[firstOfLine2] == c->CacheY[0])
            ++firstOfLine2;
        EXPECT_EQ(text[firstOfLine2 - 1], ' ');
        EXPECT_EQ(c->CacheX[firstOfLine2], LX);
        // Justified: the full lines reach the right edge, the last starts at LX.
        auto j = laid(text, kxjJustify, 1, 200);
        EXPECT_EQ(j->CacheX[0], LX);
        const size_t last = text.size() - 1;
        size_t lastLineStart = last;
        while (lastLineStart > 0 && j->CacheY[lastLineStart - 1] == j->CacheY[last])
            --lastLineStart;
        EXPECT_EQ(j->CacheX[lastLineStart], LX);
        EXPECT_EQ(j->CacheX[last], c->CacheX[last]);
        // Zoom 2 doubles the positions.
        auto z = laid(text, kxjLeft, 2, 200);
        for (size_t i = 0; i < text.size(); ++i) {
            EXPECT_EQ(z->CacheX[i], c->CacheX[i] * 2) << i;
            EXPECT_EQ(z->CacheY[i], c->CacheY[i] * 2) << i;
        }
    }
    {
        // A 300-pixel font lays out without the positions wrapping.
        auto c = std::make_unique<TKXTextControl>();
        c->Font.SetName("DejaVu Sans");
        c->Font.SetHeight(-300);
        c->Text = "WWW\nWW";
        c->Init();
        TBitmap b;
        b.SetPixelFormat(pf24bit);
        b.SetSize(2000, 1000);
        c->PaintTo(b.GetCanvas(), 0, 0, 2000, 1000);
        EXPECT_GT(c->CacheX[2], 300);
        EXPECT_GT(c->CacheY[4], 300);
        EXPECT_GT(c->CacheHeight[0], 300);
    }
}
