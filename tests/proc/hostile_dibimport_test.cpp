// Packed DIBs and clipboard payloads that lie: seeded mutations of every layout, every
// prefix of each bitmap file, raw records with wrong sizes and foreign images past the pixel
// limit. Nothing may crash or read outside the data; refusals leave the image alone.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "core/coredefs.h"
#include "core/workbitmap.h"
#include "platform/dib.h"
#include "proc/clipboard.h"
#include "proc/dibimport.h"
#include "proc/kestrixproc.h"
#include "view/kestrixview.h"

#include "core/rawrecord_support.h"
#include "image_support.h"

using Kestrixproc::_CopyDIB2BitmapEx;

namespace {

std::vector<uint8_t> Header(int W, int H, int Bits, uint32_t Compression, uint32_t ClrUsed = 0)
{
    return kxtest::PackedDib(W, H, Bits, Compression, {}, ClrUsed);
}

// Valid DIBs of every layout, small, with data after the header.
std::vector<std::vector<uint8_t>> Seeds()
{
    std::vector<std::vector<uint8_t>> out;
    const auto add = [&out](std::vector<uint8_t> H, size_t Extra) {
        for (size_t i = 0; i < Extra; ++i)
            H.push_back(uint8_t(i * 37 + 11));
        out.push_back(std::move(H));
    };
    add(Header(13, 9, 1, BI_RGB), 8 + 36);
    add(Header(5, 3, 4, BI_RGB, 16), 64 + 12);
    add(Header(7, -4, 8, BI_RGB, 0), 1024 + 32);
    add(Header(6, 5, 16, BI_RGB), 60);
    add(Header(6, 5, 16, BI_BITFIELDS), 12 + 60);
    add(Header(5, 4, 24, BI_RGB), 64);
    add(Header(3, 3, 32, BI_BITFIELDS), 12 + 36);
    add(Header(4, 4, 8, BI_RLE8), 40);
    for (const char* code : {"IYU1", "IYU2", "UYVY", "YUY2", "YVYU", "Y41P", "Y211", "CLJR", "YVU9", "YV12", "I420",
                             "cyuv"}) {
        char c[5] = {};
        std::memcpy(c, code, 4);
        const TKXYUVLayout l = KXDibYUVLayout(KXDibFourCC(c));
        add(Header(9, 7, 16, KXDibFourCC(c)), size_t(KXDibYUVBytes(l, 9, 7)));
        add(Header(9, -7, 16, KXDibFourCC(c)), size_t(KXDibYUVBytes(l, 9, 7)));
    }
    // Ours, of every format the export writes.
    for (TKXPixelFormat f : {kx1g, kx8g, kx8p, kx24RGB}) {
        TKXBitmap b(11, 6, f);
        out.push_back(Kestrixproc::_CopyBitmaptoDIBEx(&b, 0, 0, 0, 0));
    }
    return out;
}

}  // namespace

TEST(HostileDibImport, SeededMutationsOfEveryLayout)
{
    const auto seeds = Seeds();
    std::mt19937 rng(20261213);
    // Header fields worth hitting: sizes, bit count, compression, table length.
    const int fields[] = {0, 4, 8, 14, 16, 32};
    const uint32_t values[] = {0, 1, 2, 3, 4, 8, 12, 16, 24, 32, 40, 52, 108, 124, 255, 256, 257, 65535, 65536,
                               0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, KXDibFourCC("YUY2"), KXDibFourCC("YVU9")};
    TKXBitmap b;
    TKXDibbitmap dib;
    for (int i = 0; i < 100000; ++i) {
        std::vector<uint8_t> d = seeds[rng() % seeds.size()];
        const int edits = 1 + int(rng() % 4);
        for (int e = 0; e < edits; ++e) {
            if (rng() % 2) {
                const uint32_t v = values[rng() % std::size(values)];
                const int at = fields[rng() % std::size(fields)];
                std::memcpy(d.data() + at, &v, at == 14 ? 2 : 4);
            } else {
                d[rng() % d.size()] = uint8_t(rng());
            }
        }
        if (rng() % 3 == 0)
            d.resize(rng() % (d.size() + 1));
        // Exactly the bytes given: a copy of the right size, so the sanitizer sees any read past it.
        std::vector<uint8_t> exact(d);
        exact.shrink_to_fit();
        const auto* p = exact.empty() ? nullptr : exact.data();
        const int64_t n = int64_t(exact.size());
        if (rng() % 4 == 0 && n > 40) {
            // Rows given apart, after the first 40 bytes.
            std::vector<uint8_t> rows(exact.begin() + 40, exact.end());
            _CopyDIB2BitmapEx(p, 40, &b, rows.data(), int64_t(rows.size()));
        } else {
            _CopyDIB2BitmapEx(p, n, &b);
        }
        if (i % 16 == 0)
            Kestrixproc::_KXCopyDIB2Bitmap2Ex(p, n, &dib);
    }
}

TEST(HostileDibImport, EveryPrefixOfEachBitmap)
{
    for (const auto& seed : Seeds()) {
        for (size_t n = 0; n <= seed.size(); ++n) {
            std::vector<uint8_t> prefix(seed.begin(), seed.begin() + long(n));
            prefix.shrink_to_fit();
            TKXBitmap b(2, 2, kx8g);
            const int bits = _CopyDIB2BitmapEx(prefix.empty() ? nullptr : prefix.data(), int64_t(n), &b);
            if (n < seed.size()) {
                // Short of the whole: refused, untouched (the spare bytes of ours aside).
                const bool ours = seed.size() - n <= 4 && n >= 40;
                if (!ours) {
                    EXPECT_EQ(bits, 0) << n << " of " << seed.size();
                    EXPECT_EQ(b.GetWidth(), 2);
                }
            }
        }
    }
}

TEST(HostileDibImport, LyingClipboardPayloads)
{
    TKestrixProc src;
    src.GetKXBitmap()->Allocate(12, 9, kx8p);
    src.GetKXBitmap()->GetAlphaChannel();
    src.CopyToClipboard(true);
    const QByteArray raw = QGuiApplication::clipboard()->mimeData()->data("application/x-kestrix-raw-format");
    const QByteArray bmp = QGuiApplication::clipboard()->mimeData()->data("image/bmp");
    ASSERT_GT(raw.size(), 100);

    TKestrixView view;
    view.SetBounds(0, 0, 50, 50);
    view.GetKXBitmap()->Allocate(30, 30, kx24RGB);
    view.Update();
    view.SelectionBase = kxsbBitmap;
    view.SelectEllipse(15, 15, 20, 20, kxspReplace);
    TKestrixProc* p = view.GetKestrixProc();
    std::mt19937 rng(7);
    for (int i = 0; i < 600; ++i) {
        QByteArray r = raw, b = bmp;
        if (i % 3 == 0)
            r.truncate(qsizetype(rng() % uint32_t(raw.size())));
        for (int e = 0; e < 3; ++e) {
            if (!r.isEmpty())
                r[qsizetype(rng() % uint32_t(r.size()))] = char(rng());
            b[qsizetype(rng() % uint32_t(b.size()))] = char(rng());
        }
        if (i % 5 == 0)
            b.truncate(qsizetype(rng() % uint32_t(b.size())));
        auto* mime = new QMimeData;
        if (i % 2 == 0)
            mime->setData("application/x-kestrix-raw-format", r);
        mime->setData("image/bmp", b);
        QGuiApplication::clipboard()->setMimeData(mime);
        switch (i % 4) {
        case 0: p->PasteFromClipboard(); break;
        case 1: p->PointPasteFromClip(int(rng() % 60) - 30, int(rng() % 60) - 30, true); break;
        case 2: p->SelPasteFromClip(true); break;
        default: p->SelPasteFromClipStretch(false); break;
        }
        if (view.GetKXBitmap()->GetWidth() < 4) {
            view.GetKXBitmap()->Allocate(30, 30, kx24RGB);
            view.Update();
        }
    }

    // Another program's image past the reader limit is refused.
    const int64_t limit = kxgMaxImagePixels;
    kxgMaxImagePixels = 100;
    auto* mime = new QMimeData;
    mime->setImageData(QImage(20, 20, QImage::Format_RGB32));
    QGuiApplication::clipboard()->setMimeData(mime);
    TKestrixProc q;
    q.GetKXBitmap()->Allocate(3, 3, kx24RGB);
    q.PasteFromClipboard();
    kxgMaxImagePixels = limit;
    EXPECT_EQ(q.GetKXBitmap()->GetWidth(), 3);
    EXPECT_EQ(q.GetUndoCount(), 0);
}

// A raw record whose rows have no bytes, or more than it holds, is refused, and one of no
// rows holds no picture (its row, however wide, never allocated): the paste takes the
// bitmap beside it, and without one changes nothing.
TEST(HostileDibImport, RawRecordsWithBadRowsOrNoneGiveWayToTheBitmap)
{
    TKestrixProc src;
    src.GetKXBitmap()->Allocate(5, 4, kx24RGB);
    src.CopyToClipboard(false);
    const QByteArray bmp = QGuiApplication::clipboard()->mimeData()->data(Kestrixproc::KXDIBCLIPFORMAT_NAME);
    ASSERT_GT(bmp.size(), 54);
    for (const kxtest::TCraftedRecord& c : kxtest::CraftedRecords()) {
        const QByteArray raw(reinterpret_cast<const char*>(c.Bytes.data()), static_cast<qsizetype>(c.Bytes.size()));
        for (bool withBitmap : {true, false}) {
            auto* mime = new QMimeData;
            mime->setData(Kestrixproc::KXRAWCLIPFORMAT_NAME, raw);
            if (withBitmap)
                mime->setData(Kestrixproc::KXDIBCLIPFORMAT_NAME, bmp);
            QGuiApplication::clipboard()->setMimeData(mime);
            TKestrixProc q;
            q.GetKXBitmap()->Allocate(3, 3, kx24RGB);
            EXPECT_LT(kxtest::PeakRise([&] { q.PasteFromClipboard(); }), kxtest::kNoRowRise) << c.Name;
            EXPECT_EQ(q.GetKXBitmap()->GetWidth(), withBitmap ? 5 : 3) << c.Name;
            EXPECT_EQ(q.GetKXBitmap()->GetHeight(), withBitmap ? 4 : 3) << c.Name;
            EXPECT_EQ(q.GetUndoCount(), withBitmap ? 1 : 0) << c.Name;
        }
    }
}
