// Records no dialog would make: every compression byte, papers of zero, negative and
// extreme sizes, titles of arbitrary bytes (ill-formed UTF-8 among them), images of one
// pixel in every pixel format. The writers finish each document without reading or
// writing outside a buffer.
#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <string>

#include "codecs/ioparams.h"
#include "codecs/pdf/pdf.h"
#include "codecs/pdf/pdfobjects.h"
#include "codecs/ps/ps.h"
#include "core/bitmap.h"
#include "platform/stream.h"
#include "tests/codecs/codec_support.h"
#include "tests/codecs/pages/page_support.h"

namespace {

std::string Garbage(uint32_t Seed, size_t N)
{
    std::string s(N, '\0');
    for (size_t i = 0; i < N; ++i) {
        Seed = Seed * 1103515245u + 12345u;
        s[i] = char(Seed >> 23);
    }
    return s;
}

}  // namespace

TEST(HostilePages, ExtremeRecordsAndImages)
{
    const std::pair<int32_t, int32_t> papers[] = {{0, 0}, {-1, -5}, {INT32_MIN, INT32_MAX}, {1, 1}, {INT32_MAX, 0}};
    const TKXPixelFormat formats[] = {kx1g, kx8p, kx8g, kx16g, kx24RGB, kx48RGB, kxCMYK};
    int n = 0;
    for (const auto& [pw, ph] : papers)
        for (TKXPixelFormat f : formats)
            for (int mode = 0; mode < 256; mode += 1 + (mode > 8 ? 40 : 0)) {
                SCOPED_TRACE(std::to_string(pw) + "x" + std::to_string(ph) + " format " + std::to_string(f) +
                             " mode " + std::to_string(mode));
                TKXBitmap b(1 + n % 3, 1 + n % 2, f);
                TIOParamsVals p;
                p.PS_PAPERWIDTH = p.PDF_PAPERWIDTH = pw;
                p.PS_PAPERHEIGHT = p.PDF_PAPERHEIGHT = ph;
                p.PS_COMPRESSION = TIOPSCompression(mode);
                p.PDF_COMPRESSION = TIOPDFCompression(mode);
                p.JPEG_COLORSPACE = TIOJPEGColorspace(n % 5);
                p.PS_TITLE = p.PDF_TITLE = p.PDF_AUTHOR = Garbage(uint32_t(n), size_t(n % 40));
                ++n;
                kxpagetest::TProgress pr;
                TMemoryStream ps, pdf;
                Bmpfilt::KXPostScriptSaveOneStep(&ps, &b, p, pr.Rec);
                Bmpfilt::KXPDFSaveOneStep(&pdf, &b, p, pr.Rec);
                EXPECT_FALSE(pr.Aborting);
                const std::string s = kxcodectest::StreamBytes(pdf);
                EXPECT_EQ(s.substr(s.size() - 6), "%%EOF\n");
                EXPECT_EQ(kxcodectest::StreamBytes(ps).substr(size_t(ps.GetSize()) - 7), "%%EOF\r\n");
            }
}

// Text strings from every kind of broken UTF-8: truncated sequences at the end, stray
// continuation bytes, overlong forms, surrogates.
TEST(HostilePages, BrokenUtf8Titles)
{
    const std::string cases[] = {"\xC3",         "a\xE2\x82",     "\x80\x80",         "\xC0\xAF", "\xED\xA0\x80",
                                 "\xF4\x90\x80\x80", "\xF0\x9F\x98", "\xFF\xFE\xFD", Garbage(7, 300)};
    for (const std::string& t : cases) {
        const std::string u = Kxcoreutils::kxpdf_TextString(t);
        ASSERT_GE(u.size(), 2u);
        EXPECT_EQ(u.substr(0, 2), "\xFE\xFF");
        EXPECT_EQ(u.size() % 2, 0u);
    }
}
