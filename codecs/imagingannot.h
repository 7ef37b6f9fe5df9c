// The imaging annotation marks of a TIFF page (lines, rectangles, texts, images drawn over
// the page), as the annotation tag keeps them, and their holder in the parameter record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/object.h"

class TKXBitmap;
class TKestrixVect;
class TStream;

#pragma pack(push, 1)
// The Windows LOGFONTA record of a text mark, as stored (60 bytes). The face name need not
// hold a zero: readers stay within its 32 bytes.
struct TKXImagingLogFont {
    int32_t lfHeight = 0;
    int32_t lfWidth = 0;
    int32_t lfEscapement = 0;
    int32_t lfOrientation = 0;
    int32_t lfWeight = 0;
    uint8_t lfItalic = 0;
    uint8_t lfUnderline = 0;
    uint8_t lfStrikeOut = 0;
    uint8_t lfCharSet = 0;
    uint8_t lfOutPrecision = 0;
    uint8_t lfClipPrecision = 0;
    uint8_t lfQuality = 0;
    uint8_t lfPitchAndFamily = 0;
    char lfFaceName[32] = {};
};

// The attribute record of one mark, little-endian, 164 bytes as stored. Colours are blue,
// green, red, 0; Booleans are 32-bit (-1 true).
struct TKXImagingMarkAttributes {
    uint32_t uType = 0;  // 1 image, 3 line, 4 freehand, 5 hollow box, 6 filled box, 7..9 text, 10 note
    int32_t lrBounds[4] = {};  // left, top, right, bottom in image pixels
    uint8_t rgbColor1[4] = {};
    uint8_t rgbColor2[4] = {};
    int32_t bHighlighting = 0;
    int32_t bTransparent = 0;
    uint32_t uLineSize = 0;
    uint32_t uReserved1 = 0;
    uint32_t uReserved2 = 0;
    TKXImagingLogFont lfFont;
    int32_t bReserved3 = 0;
    int32_t Time = 0;
    int32_t bVisible = 0;
    uint32_t dwReserved4 = 0;
    uint32_t lReserved[10] = {};
};
#pragma pack(pop)
static_assert(sizeof(TKXImagingLogFont) == 60 && sizeof(TKXImagingMarkAttributes) == 164);

// The image of an image mark from its packed DIB (false: no image) and back (empty when
// there is no image); defined with the processing layer's DIB conversions.
bool KXImagingDIBToBitmap(const uint8_t* DIB, int64_t Size, TKXBitmap* Bitmap);
std::vector<uint8_t> KXImagingBitmapToDIB(TKXBitmap* Bitmap);

// One (x, y) of a line mark, relative to the top-left corner of the mark's bounds.
struct TKXImagingPoint {
    int32_t x = 0;
    int32_t y = 0;
};

// One mark: its attributes, and by type its points (lines), text (text marks) or image.
class TKXImagingObject : public TObject {
public:
    TKXImagingObject();
    ~TKXImagingObject() override;
    TKXImagingObject(const TKXImagingObject&) = delete;
    TKXImagingObject& operator=(const TKXImagingObject&) = delete;

    // A deep copy of Source's attributes, points, text and image.
    void Assign(const TKXImagingObject* Source);

    TKXImagingMarkAttributes attrib;
    std::vector<TKXImagingPoint> points;
    std::string text;  // without the terminating zero
    std::unique_ptr<TKXBitmap> bitmap;
};

// The ordered list of marks, which it owns. The parameter record's stream form holds no
// annotation bytes.
class TKXImagingAnnot : public TObject {
public:
    TKXImagingAnnot();
    ~TKXImagingAnnot() override;
    TKXImagingAnnot(const TKXImagingAnnot&) = delete;
    TKXImagingAnnot& operator=(const TKXImagingAnnot&) = delete;

    void Clear();
    // A deep copy of every mark of Source (nullptr: no marks).
    void Assign(const TKXImagingAnnot* Source);
    // nullptr outside 0..GetObjectsCount()-1.
    TKXImagingObject* GetObject(int Index) const;
    int32_t GetObjectsCount() const { return static_cast<int32_t>(FObjects.size()); }
    // Appends Mark (taken over); returns its index.
    int AddObject(std::unique_ptr<TKXImagingObject> Mark);

    // Appends the marks of Length bytes of the annotation tag's data. Never raises; reads
    // only inside Length; odd blocks end the parse, keeping the marks read.
    void LoadFromStandardBuffer(const uint8_t* Buffer, int64_t Length);
    // The annotation tag's data for the marks; empty when there are none.
    std::vector<uint8_t> SaveToStandardBuffer() const;

    // One new object of View per mark (defined with the vector view). Marks whose bounds or
    // points leave the coordinate range, and lines without their points, add nothing.
    void CopyToTKestrixVect(TKestrixVect* View) const;
    // The marks (cleared first) made from the objects of View (defined with the vector view).
    void CopyFromTKestrixVect(TKestrixVect* View);
    // Draws the marks into Bitmap through a vector view of its own (defined with the vector
    // view; GUI thread).
    void DrawToBitmap(TKXBitmap* Bitmap, bool Antialias) const;

    void SaveToStream(TStream*) const {}
    void LoadFromStream(TStream*) {}

private:
    std::vector<std::unique_ptr<TKXImagingObject>> FObjects;
};
