// Texts under bad input: clipboard payloads that do not hold what they announce, ten
// characters on a degenerate curve, and removing an object while it is edited.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "view/kestrixvect.h"
#include "view/kxtextcontrol.h"

namespace {

struct Control {
    TKXTextControl C;
    Control()
    {
        C.Font.SetName("DejaVu Sans");
        C.Font.SetHeight(-16);
        C.Init();
    }
};

void PasteMime(QMimeData* M) { QGuiApplication::clipboard()->setMimeData(M); }

}  // namespace

TEST(HostileText, BadPayloadsPasteAsText)
{
    auto record = [](int32_t Height, uint8_t Align) {
        TKXCharInfo f{};
        Kxtextc::SetCharInfoFontName(f, "DejaVu Sans");
        f.FontHeight = Height;
        f.Align = Align;
        return std::string(reinterpret_cast<const char*>(&f), sizeof f);
    };
    const std::vector<std::pair<const char*, std::string>> bad = {
        {"short", std::string("ab\0", 3) + record(-12, 0)},
        {"no zero", std::string("ab")},
        {"alignment 9", std::string("a\0", 2) + record(-12, 9)},
        {"height -2^31", std::string("a\0", 2) + record(INT32_MIN, 0)},
    };
    for (const auto& [name, bytes] : bad) {
        auto* m = new QMimeData;
        m->setData(KXTEXTMEMOCLIPFORMAT, QByteArray(bytes.data(), qsizetype(bytes.size())));
        m->setText("plain");
        PasteMime(m);
        Control c;
        c.C.PasteFromClipboard();
        EXPECT_EQ(c.C.Text, "plain") << name;
    }
}

TEST(HostileText, TinyCurvesAndRemovingTheEditedObject)
{
    TKestrixVect v;
    v.SetBounds(0, 0, 200, 150);
    v.GetKXBitmap()->Allocate(200, 150, kx24RGB);
    v.show();
    const int h = v.AddNewObject();
    v.SetObjKind(h, kxkTEXT);
    v.SetObjRect(h, TRect{10, 10, 12, 11});
    v.GetObj(h)->Text = "0123456789";
    for (const std::vector<TKXDPoint>& curve :
         {std::vector<TKXDPoint>{{0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}}, std::vector<TKXDPoint>{{0, 0}, {1e-12, 0}},
          std::vector<TKXDPoint>{{0.2, 0.2}}, std::vector<TKXDPoint>{{1e300, -1e300}, {-1e300, 1e300}}}) {
        v.GetObj(h)->CurvePoints = curve;
        v.Update();
        QApplication::processEvents();
    }
    v.GetObj(h)->CurvePoints.clear();
    for (TKXVObjectKind kind : {kxkTEXT, kxkMEMO}) {
        const int e = v.AddNewObject();
        v.SetObjKind(e, kind);
        v.SetObjRect(e, TRect{20, 20, 120, 60});
        v.GetObj(e)->Text = "edited";
        v.SetObjTextEditMode(e);
        v.RemoveObject(e);
        EXPECT_EQ(v.GetObjTextEditMode(), -1);
        v.Update();
        QApplication::processEvents();
    }
}
