// Annotation marks against independent readers: a Python struct recipe writes the bytes of a
// hollow box from the format's tables, and a TIFF page's marks are read by exiftool and by a
// recipe walking the blocks, the image through Pillow.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "codecs/imagingannot.h"
#include "codecs/ioparams.h"
#include "core/bitmap.h"
#include "core/kxview.h"
#include "io/kestrixio.h"
#include "imaging_annot_support.h"
#include "test_support.h"
#include "view/kestrixvect.h"

namespace {

std::string Python(const kxtest::TempDir& D, const std::string& Script, const std::string& Args)
{
    kxtest::WriteFileBytes(D.file("recipe.py"), Script);
    std::string out;
    EXPECT_EQ(kxtest::RunCommand(std::string(kxtest::kPython) + " " + D.file("recipe.py") + " " + Args + " 2>&1", &out),
              0)
        << out;
    return out;
}

using kxannottest::DpiY;

}  // namespace

TEST(ImagingAnnotInterop, HollowBoxEqualsAStructRecipe)
{
    kxtest::TempDir d;
    TKestrixVect view;
    const int box = view.AddNewObject();
    view.SetObjKind(box, kxkBOX);
    view.SetObjRect(box, Rect(40, 30, 10, 10));  // the bounds are ordered
    view.SetObjBrushStyle(box, bsClear);
    view.SetObjPenColor(box, 0x0000FF);
    view.SetObjPenWidth(box, 3);
    TKXImagingAnnot marks;
    marks.CopyFromTKestrixVect(&view);
    const std::vector<uint8_t> ours = marks.SaveToStandardBuffer();

    // Every field of the record spelt out; the output holds nothing else.
    const std::string recipe =
        "import struct, sys\n"
        "def named(t, name, text):\n"
        "    data = text.encode() + b'\\0'\n"
        "    return struct.pack('<II8sI', t, 12, name.encode(), len(data)) + data\n"
        "rec = struct.pack('<I4i4B4B3i2I', 5, 10, 10, 40, 30, 0, 0, 255, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0)\n"
        "rec += struct.pack('<5i8B32s', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, b'')\n"
        "rec += struct.pack('<iIiI10I', 0, 0, -1, 0x000FF83F, *[0] * 10)\n"
        "assert len(rec) == 164\n"
        "buf = struct.pack('<II', 0, 1) + named(2, 'OiGroup', '0') + named(2, 'OiIndex', '1')\n"
        "buf += struct.pack('<II', 5, 164) + rec + named(6, 'OiGroup', '0') + named(6, 'OiIndex', '0')\n"
        "assert len(buf) == 268\n"
        "open(sys.argv[1], 'wb').write(buf)\n";
    Python(d, recipe, d.file("box.bin"));
    const std::string expected = kxtest::ReadFileBytes(d.file("box.bin"));
    ASSERT_EQ(expected.size(), 268u);
    EXPECT_EQ(std::string(ours.begin(), ours.end()), expected);
}

TEST(ImagingAnnotInterop, MarksInATIFFPageReadByExiftoolAndARecipe)
{
    DpiY dpi(96);
    kxtest::TempDir d;
    const std::string f = d.file("marks.tif");
    TKestrixVect view;
    const int memo = view.AddNewObject();
    view.SetObjKind(memo, kxkMEMO);
    view.SetObjRect(memo, Rect(4, 4, 60, 30));
    view.SetObjText(memo, "a\nb");
    view.SetObjFontHeight(memo, -16);
    view.SetObjBrushStyle(memo, bsClear);
    const int pic = view.AddNewObject();
    TKXBitmap small(16, 16, kx24RGB);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            small.SetPixels_kx24RGB(x, y, TRGB{uint8_t(x * 16), uint8_t(y * 16), 200});  // b, g, r
    view.SetObjKind(pic, kxkBITMAP);
    view.SetObjRect(pic, Rect(0, 0, 16, 16));
    view.SetObjBitmap(pic, &small);
    const int box = view.AddNewObject();
    view.SetObjKind(box, kxkBOX);
    view.SetObjRect(box, Rect(10, 10, 40, 30));
    view.SetObjBrushStyle(box, bsClear);

    TKXBitmap page(64, 48, kx24RGB);
    page.Fill(0xFFFFFF);
    TKestrixIO io;
    io.SetAttachedKXBitmap(&page);
    io.GetParams()->GetImagingAnnot()->CopyFromTKestrixVect(&view);
    const std::vector<uint8_t> ours = io.GetParams()->GetImagingAnnot()->SaveToStandardBuffer();
    io.SaveToFileTIFF(f);
    ASSERT_FALSE(io.Aborting);
    // exiftool gives the tag's bytes as decimal numbers.
    std::string said, tool;
    ASSERT_EQ(kxtest::RunCommand("exiftool -b -WangAnnotation " + f, &said), 0);
    std::istringstream numbers(said);
    for (int v; numbers >> v;)
        tool.push_back(char(v));
    EXPECT_EQ(tool, std::string(ours.begin(), ours.end()));

    // The recipe walks the blocks by the format's tables; the DIB goes to Pillow as a BMP.
    const std::string recipe =
        "import struct, sys, io\n"
        "from PIL import Image\n"
        "b = open(sys.argv[1], 'rb').read()\n"
        "assert struct.unpack_from('<II', b, 0) == (0, 1)\n"
        "pos, out = 8, []\n"
        "while pos + 8 <= len(b):\n"
        "    t, size = struct.unpack_from('<II', b, pos); pos += 8\n"
        "    if t == 5:\n"
        "        mark = struct.unpack_from('<I4i', b, pos); height = struct.unpack_from('<i', b, pos + 48)[0]\n"
        "        out.append('mark %d %d,%d,%d,%d h%d' % (mark + (height,))); pos += 164\n"
        "    else:\n"
        "        name = b[pos:pos + 8].rstrip(b'\\0').decode(); n = struct.unpack_from('<I', b, pos + 8)[0]\n"
        "        data = b[pos + 12:pos + 12 + n]; pos += 12 + n\n"
        "        if name == 'OiAnText':\n"
        "            o, r, scale, length = struct.unpack_from('<4I', data, 0)\n"
        "            out.append('text %r scale %d' % (data[16:16 + length].decode(), scale))\n"
        "        elif name == 'OiDIB':\n"
        "            bmp = b'BM' + struct.pack('<IHHI', 14 + len(data), 0, 0, 14 + 40) + data\n"
        "            im = Image.open(io.BytesIO(bmp)).convert('RGB')\n"
        "            out.append('dib %s %s %s' % (im.size, im.getpixel((3, 2)), im.getpixel((15, 15))))\n"
        "print('\\n'.join(out))\n";
    kxtest::WriteFileBytes(d.file("buf.bin"), tool);
    EXPECT_EQ(Python(d, recipe, d.file("buf.bin")),
              "mark 7 4,4,60,30 h12\n"
              "text 'a\\r\\nb' scale 750\n"
              "mark 1 0,0,16,16 h0\n"
              "dib (16, 16) (200, 32, 48) (200, 240, 240)\n"
              "mark 5 10,10,40,30 h0\n");

    // Loaded back through the TIFF reader.
    TKXBitmap loaded;
    TKestrixIO back;
    back.SetAttachedKXBitmap(&loaded);
    back.LoadFromFileTIFF(f);
    TKXImagingAnnot* marks = back.GetParams()->GetImagingAnnot();
    ASSERT_EQ(marks->GetObjectsCount(), 3);
    EXPECT_EQ(marks->SaveToStandardBuffer(), ours);
    TKestrixVect shown;
    marks->CopyToTKestrixVect(&shown);
    EXPECT_EQ(shown.GetObjText(shown.GetObjFromIndex(0)), "a\nb");
    EXPECT_EQ(shown.GetObjFontHeight(shown.GetObjFromIndex(0)), -16);
}
