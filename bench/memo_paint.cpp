// Repainting a laid-out memo of 5,000 characters: the text control's PaintTo once its
// layout is cached, beside plain QPainter::drawText of the same glyphs, one call each, at
// the same positions on an image of the same size and format (limit 1.3x). Both draw
// without antialiasing, as every canvas text is; one paint of each is compared pixel for
// pixel before timing ("identical" or the count of differing pixels). KX_BENCH_SMALL=1
// uses 1,000 characters.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench_common.h"
#include "lib/start.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "view/kxtextcontrol.h"

namespace {

int gChars = 5000;

// Words of 1 to 9 letters with spaces, and a paragraph break every 60 words or so.
std::string MemoText(int Count)
{
    uint32_t s = 20261213;
    std::string t;
    while (static_cast<int>(t.size()) < Count) {
        const int len = 1 + static_cast<int>(KXBenchNext(s) % 9);
        for (int i = 0; i < len; ++i)
            t += static_cast<char>('a' + KXBenchNext(s) % 26);
        t += KXBenchNext(s) % 60 == 0 ? '\n' : ' ';
    }
    t.resize(static_cast<size_t>(Count));
    return t;
}

// The memo laid out in a box of W x H, and its glyphs where the control drew them.
struct TMemo {
    std::unique_ptr<TKXTextControl> Control;
    std::unique_ptr<TBitmap> Target;
    QFont Font;
    std::vector<std::pair<QPoint, QString>> Glyphs;
    int W = 0, H = 0;

    TMemo(int AW, int AH) : Control(std::make_unique<TKXTextControl>()), Target(std::make_unique<TBitmap>()), W(AW), H(AH)
    {
        Control->Font.SetName("DejaVu Sans");
        Control->Font.SetHeight(-13);
        Control->Font.SetColor(clBlack);
        Control->Text = MemoText(gChars);
        Control->Init();
        Target->SetPixelFormat(pf24bit);
        Target->SetSize(W + 1, H + 1);
        Control->PaintTo(Target->GetCanvas(), 0, 0, W, H);  // lays it out
        Font = Control->Font.ToQFont();
        const QFontMetrics m(Font);
        // One format: every line's baseline lies its height less the leading below its top.
        const int down = m.height() - std::max(0, m.height() - Font.pixelSize());
        const std::string& t = Control->Text;
        for (size_t k = 0; k < t.size(); ++k)
            if (t[k] != '\n' && Control->CacheX[k] >= 0 && Control->CacheY[k] >= 0)
                Glyphs.push_back({QPoint(Control->CacheX[k], Control->CacheY[k] + down), QString(QChar(t[k]))});
    }

    void PaintOurs() { Control->PaintTo(Target->GetCanvas(), 0, 0, W, H); }

    // The same box and glyphs straight through QPainter.
    void PaintPlain(QImage& Image) const
    {
        QPainter p(&Image);
        p.setRenderHint(QPainter::TextAntialiasing, false);
        p.setRenderHint(QPainter::Antialiasing, false);
        p.setPen(Qt::black);
        p.setBrush(Qt::white);
        p.drawRect(0, 0, W - 1, H - 1);
        p.setFont(Font);
        for (const auto& [at, text] : Glyphs)
            p.drawText(at, text);
    }
};

TMemo& Memo(int W, int H)
{
    static std::unique_ptr<TMemo> m;
    if (!m || m->W != W || m->H != H)
        m = std::make_unique<TMemo>(W, H);
    return *m;
}

QImage PlainImage(const TMemo& M) { return QImage(M.W + 1, M.H + 1, QImage::Format_BGR888); }

void MemoPlain(benchmark::State& State, int W, int H)
{
    const TMemo& m = Memo(W, H);
    QImage img = PlainImage(m);
    for (auto _ : State) {
        m.PaintPlain(img);
        benchmark::DoNotOptimize(img.constBits());
    }
}

void MemoOurs(benchmark::State& State, int W, int H)
{
    TMemo& m = Memo(W, H);
    for (auto _ : State) {
        m.PaintOurs();
        benchmark::DoNotOptimize(m.Target->ScanLine(0));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (KXBenchSmall())
        gChars = 1000;
    QApplication app(argc, argv);
    KXStartLibrary();
    const std::vector<std::pair<int, int>> sizes = {{800, KXBenchSmall() ? 300 : 1200}};
    {
        TMemo& m = Memo(sizes[0].first, sizes[0].second);
        m.Target->GetCanvas()->GetBrush()->SetColor(clWhite);
        m.PaintOurs();
        QImage plain = PlainImage(m);
        plain.fill(Qt::white);
        m.PaintPlain(plain);
        const QImage ours = m.Target->ToQImage().convertToFormat(QImage::Format_BGR888);
        int64_t differ = 0;
        for (int y = 0; y < m.H; ++y)
            for (int x = 0; x < m.W; ++x)
                differ += ours.pixel(x, y) != plain.pixel(x, y);
        std::printf("%zu glyphs, %d paragraphs; ours against plain: %s", m.Glyphs.size(),
                    static_cast<int>(std::count(m.Control->Text.begin(), m.Control->Text.end(), '\n')) + 1,
                    differ ? "" : "identical\n");
        if (differ)
            std::printf("%lld pixels differ\n", static_cast<long long>(differ));
    }
    const int rc = KXRunPairs(argc, argv, sizes,
                              {{"MemoRepaint", "QPainter::drawText of its glyphs (limit 1.30)", MemoPlain, MemoOurs}});
    KXStopLibrary();
    return rc;
}
