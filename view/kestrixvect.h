// TKestrixVect: the image view with a layer of vector objects over the image (lines,
// boxes, ellipses, arcs, placed images, texts, rulers, polylines, angles, memos and
// labelled lines). Each object is a TKXVObject record addressed by an integer handle; the
// view keeps the records, a drawing order, a selection and a shared, reference-counted
// pool of the images of image objects, stores them as "KXV" streams and files, on the
// clipboard ("KESTRIX VECT") and in an object undo list.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/coredefs.h"
#include "core/sysutils.h"
#include "platform/canvas.h"
#include "view/kestrixview.h"

class TBitmap;
class TFont;
class TKXBitmap;
class TMemoryStream;
class TPen;
class TBrush;
class TStream;

// ---- enumerations of the object record ----

enum TKXVObjectKind : uint8_t {
    kxkNONE,
    kxkLINE,
    kxkBOX,
    kxkELLIPSE,
    kxkARC,
    kxkBITMAP,
    kxkTEXT,
    kxkRULER,
    kxkPOLYLINE,
    kxkANGLE,
    kxkMEMO,
    kxkLINELABEL
};
constexpr int kxkLAST = kxkLINELABEL;

// A set of style flags (bits 0 to 3).
using TKXVStyle = uint8_t;
constexpr TKXVStyle kxvsSelectable = 1, kxvsMoveable = 2, kxvsSizeable = 4, kxvsVisible = 8;
constexpr TKXVStyle kxvsAll = kxvsSelectable | kxvsMoveable | kxvsSizeable | kxvsVisible;

enum TKXShape : uint8_t { kxsNONE, kxsINARROW, kxsOUTARROW };
enum TKXLabelPos : uint8_t { kxlBegin, kxlEnd };
enum TKXVRulerType : uint8_t { kxrtRULER, kxrtQUOTEBEGIN, kxrtQUOTECENTER, kxrtQUOTEEND };
enum TKXUnits : uint8_t {
    kxuPIXELS,
    kxuINCHES,
    kxuKM,
    kxuMETERS,
    kxuCENTIMETERS,
    kxuMILLIMETERS,
    kxuMICRONS,
    kxuNANOMETERS
};
constexpr int kxuLAST = kxuNANOMETERS;
// Unit captions, indexed by TKXUnits.
extern const char* const strunits[8];

// Paragraph alignment of texts and memos.
enum TKXAlignment : uint8_t { kxjLeft, kxjRight, kxjCenter, kxjJustify };
enum TKXRotateCenter : uint8_t { kxrObject, kxrImage };
enum TKXCurve : uint8_t { kxcNone, kxcEllipse, kxcCosine, kxcVertical, kxcHorizontal, kxcArc };

// Soft-shadow settings of an object: no behaviour of its own.
struct TKXVSoftShadow {
    bool Enabled = false;
    double Radius = 3.0;
    int32_t OffsetX = 0;
    int32_t OffsetY = 0;
};

#pragma pack(push, 1)
// The Windows LOGFONTA record, kept raw (60 bytes) because the object files store it as is.
// The face name is at most 31 characters plus a zero; a record read from a file need not
// hold the zero, so readers of lfFaceName stay within its 32 bytes.
struct TKXLogFontA {
    int32_t lfHeight = 0;
    int32_t lfWidth = 0;
    int32_t lfEscapement = 0;
    int32_t lfOrientation = 0;
    int32_t lfWeight = 400;
    uint8_t lfItalic = 0;
    uint8_t lfUnderline = 0;
    uint8_t lfStrikeOut = 0;
    uint8_t lfCharSet = 1;  // DEFAULT_CHARSET
    uint8_t lfOutPrecision = 0;
    uint8_t lfClipPrecision = 0;
    uint8_t lfQuality = 0;
    uint8_t lfPitchAndFamily = 0;
    char lfFaceName[32] = {};
};

// One character format of a memo (280 bytes, the layout of memory, clipboard and files).
// Two formats are equal when the 276 bytes from FontName on (padding included) are equal.
struct TKXCharInfo {
    int32_t RefCount = 0;
    uint8_t FontName[256] = {};  // length-prefixed, at most 255 characters
    int32_t FontHeight = 0;
    uint8_t FontStyle = 0;  // bit 0 bold, 1 italic, 2 underline, 3 strike-out
    uint8_t Pad1[3] = {};
    TColor Color = 0;
    TColor BackColor = 0;
    uint8_t BrushStyle = 0;  // TBrushStyle
    uint8_t Align = 0;       // TKXAlignment
    uint8_t Pad2[2] = {};
};
#pragma pack(pop)
static_assert(sizeof(TKXLogFontA) == 60 && sizeof(TKXCharInfo) == 280);

// A point of a text curve, relative to the object box (0 = left/top, 1 = right/bottom).
struct TKXDPoint {
    double X = 0;
    double Y = 0;
};

// An unset angle point.
constexpr int32_t kxAnglePointUnset = -1000000;

// One vector object. Owned data (texts, font, curve, memo data, points) are held by value;
// UserData is the caller's block, owned by the object (freed with std::free) when
// UserDataLength is above 0.
struct TKXVObject {
    int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    TKXVObjectKind Kind = kxkNONE;
    int32_t Transparency = 255;
    void* UserData = nullptr;
    int32_t UserDataLength = 0;
    TKXShape BeginShape = kxsNONE, EndShape = kxsNONE;
    int32_t ShapeWidth = 10, ShapeHeight = 20;
    TColor LabelBrushColor = 0xFFFFFF;
    TBrushStyle LabelBrushStyle = bsSolid;
    TKXLabelPos LabelPos = kxlEnd;
    TColor PenColor = 0xFFFFFF;
    TPenStyle PenStyle = psSolid;
    int32_t PenWidth = 1;
    TColor BrushColor = 0xFFFFFF;
    TBrushStyle BrushStyle = bsClear;
    bool BoxHighLight = false;
    double ArcStartingAngle = 0, ArcEndingAngle = 0;
    int32_t BitmapIndex = -1;
    bool BitmapBorder = false;
    std::string Text;  // 8-bit bytes, no zero inside
    std::optional<TKXLogFontA> Font;
    TKXAlignment TextAlign = kxjLeft;
    bool TextAutoSize = false;
    bool FontLocked = true;
    std::vector<TKXDPoint> CurvePoints;
    int32_t CurveCharRotation = -10;  // tenths of a degree
    bool TextEditable = true;
    std::vector<int32_t> MemoCharIndex;  // one per character of Text, or empty
    std::vector<TKXCharInfo> MemoCharFormats;
    int32_t MemoLineSpace = 0;
    TColor MemoBorderColor = 0xFFFFFF;
    TPenStyle MemoBorderStyle = psSolid;
    int32_t MemoFixedHeight = 0;
    bool MemoHasBitmap = false;
    double MemoMarginLeft = 0, MemoMarginTop = 0, MemoMarginRight = 0, MemoMarginBottom = 0;
    std::string Name;
    int32_t ID = 0;
    TKXVStyle Style = kxvsAll;
    TKXUnits RulerUnit = kxuPIXELS;
    TKXVRulerType RulerType = kxrtQUOTECENTER;
    std::vector<TPoint> PolyPoints;
    int32_t PolyRefBox[4] = {0, 0, 0, 0};  // x1, y1, x2, y2
    bool PolylineClosed = false;
    std::vector<TPoint> DrawnPoints;  // client coordinates as last drawn
    std::array<TPoint, 3> AnglePoints{};
    int32_t DownRect[4] = {0, 0, 0, 0};  // x1, y1, x2, y2 when a move or resize began
    TRect DrawnBox{0, 0, 0, 0};
    int32_t DrawnBoxMargin = 0;
    TKXVSoftShadow SoftShadow;

    int32_t GetCurvePointsCount() const { return static_cast<int32_t>(CurvePoints.size()); }
    int32_t GetPolyPointsCount() const { return static_cast<int32_t>(PolyPoints.size()); }
};

// One image of the pool and the number of objects (and the template) using it.
struct TKXVBitmap {
    std::unique_ptr<TKXBitmap> Bitmap;  // nullptr = free entry
    int32_t RefCount = 0;
};

// ---- vector mouse modes (a set in 16 bits) ----
enum TKXMouseInteractVtItems : uint16_t {
    miArea = 1 << 0,
    miLineLen = 1 << 1,
    miPutLine = 1 << 2,
    miPutBox = 1 << 3,
    miPutEllipse = 1 << 4,
    miPutBitmap = 1 << 5,
    miPutText = 1 << 6,
    miObjectSelect = 1 << 7,
    miDragLen = 1 << 8,
    miPutRuler = 1 << 9,
    miPutPolyLine = 1 << 10,
    miPutAngle = 1 << 11,
    miPutMemo = 1 << 12,
    miPutLineLabel = 1 << 13,
    miEditPolyline = 1 << 14,
    miUnStampMode = 1 << 15
};
using TKXMouseInteractVt = uint16_t;

// ---- events ----
using TKXVNewObject = std::function<void(TObject* Sender, int hobj)>;
using TKXVObjectMoveResizeEvent =
    std::function<void(TObject* Sender, int hobj, int Grip, int& OffsetX, int& OffsetY)>;
using TKXVObjectClickEvent = std::function<void(TObject* Sender, int hobj)>;
using TKXVMeasureHintEvent = std::function<void(TObject* Sender, std::string& Text, double Value)>;
using TKXVDragLenEndEvent = std::function<void(TObject* Sender, double Value)>;
using TKXDrawObjectEvent = std::function<void(TObject* Sender, int hobj, TBitmap* Destination, TRect DestRect,
                                              bool DrawingAlpha, bool& Handled)>;

// The current object-file version character and the accepted range.
constexpr char KXVVER = 'K';
constexpr char KXVVERMIN = '1';
// Name of the clipboard format and the MIME type that carries it.
extern const char* const KXVECTCLIPFORMAT_NAME;  // "KESTRIX VECT"
extern const char* const KXVECTCLIPFORMAT;       // "application/x-kestrix-vect"

// Special handles.
constexpr int kxhTemplate = -1;  // the template object kept inside the view
constexpr int kxhLast = -2;      // the object in the highest storage slot
constexpr int kxhAll = -3;       // no object; "all objects" for the save routines
constexpr int kxhNone = -4;      // no object

class TKXEdit;
class TKXTextControl;
class QLocale;

namespace Kxvect {
// The character set the in-place editors ask for under Locale: GREEK_CHARSET for Greek,
// RUSSIAN_CHARSET for Russian, 0 (none asked) for the others.
uint8_t KXTextEditCharset(const QLocale& Locale);
}  // namespace Kxvect

// The current character format of the memo editor, handed to the application and back.
class TKXMemoEditCharInfo : public TObject {
public:
    TKXMemoEditCharInfo();
    ~TKXMemoEditCharInfo() override;
    std::unique_ptr<TFont> Font;
    TKXAlignment Align = kxjLeft;
};

class TKestrixVect : public TKestrixView {
public:
    explicit TKestrixVect(QObject* Owner = nullptr, QWidget* Parent = nullptr);
    ~TKestrixVect() override;

    // nullptr: cancel interactions and remove all objects; a TKestrixVect: its objects
    // replace ours and its Scale is taken; anything else goes to the image view.
    void Assign(TObject* Source) override;
    // The view's Update, then the open text editor follows.
    void Update() override;

    // ---- object life cycle ----
    // A copy of the template (handle -1), then a repaint.
    int AddNewObject();
    // Appends a copy of Record on top of the drawing order and returns its handle; no
    // repaint, no event. Owned data are copied by kind; user data never are.
    int AddVObject(const TKXVObject& Record);
    // A removed or unknown handle only leaves the selection.
    void RemoveObject(int hobj);
    void RemoveAllObjects();
    // The record of a live handle, the template for -1, the highest slot for -2; nullptr
    // otherwise (then every accessor does nothing and getters answer defaults).
    TKXVObject* GetObj(int hobj);

    // ---- drawing order and lookup ----
    int GetObjCount() const { return static_cast<int>(FObjOrder.size()); }
    int GetObjFromIndex(int Index) const;
    int GetObjPos(int hobj) const;
    int GetObjFromName(const std::string& Name);
    int GetObjFromID(int ID);
    void SetObjFrontOf(int hobj, int Other);
    void SetObjBackTo(int hobj, int Other);
    TRect GetObjectsExtents();
    TRect GetSelectedObjectsRect();

    // ---- selection ----
    int GetSelObjCount() const { return static_cast<int>(FSelObjects.size()); }
    // 0 outside 0..SelObjCount-1.
    int GetSelObjects(int Index) const;
    void AddSelObject(int hobj);
    void AddSelObjectEx(int hobj);
    void AddSelObjectNS(int hobj);
    bool IsSelObject(int hobj) const;
    void UnSelObject(int hobj);
    void UnSelAllObjects();
    void UnSelAllObjectsNU();
    void SelAllObjects();

    // ---- per-object properties (setters repaint unless hobj is -1) ----
    TKXVObjectKind GetObjKind(int hobj);
    void SetObjKind(int hobj, TKXVObjectKind Value);
    TRect GetObjRect(int hobj);
    void SetObjRect(int hobj, const TRect& Value);
    int GetObjLeft(int hobj);
    void SetObjLeft(int hobj, int Value);
    int GetObjTop(int hobj);
    void SetObjTop(int hobj, int Value);
    int GetObjWidth(int hobj);
    void SetObjWidth(int hobj, int Value);
    int GetObjHeight(int hobj);
    void SetObjHeight(int hobj, int Value);
    TColor GetObjPenColor(int hobj);
    void SetObjPenColor(int hobj, TColor Value);
    TPenStyle GetObjPenStyle(int hobj);
    void SetObjPenStyle(int hobj, TPenStyle Value);
    int GetObjPenWidth(int hobj);
    void SetObjPenWidth(int hobj, int Value);
    TColor GetObjBrushColor(int hobj);
    void SetObjBrushColor(int hobj, TColor Value);
    TBrushStyle GetObjBrushStyle(int hobj);
    void SetObjBrushStyle(int hobj, TBrushStyle Value);
    bool GetObjBoxHighLight(int hobj);
    void SetObjBoxHighLight(int hobj, bool Value);
    int GetObjTransparency(int hobj);
    void SetObjTransparency(int hobj, int Value);
    int GetObjID(int hobj);
    void SetObjID(int hobj, int Value);
    void* GetObjUserData(int hobj);
    // A block handed over with a length above 0 must come from std::malloc: the object
    // frees it with std::free when it goes (or when the data are replaced).
    void SetObjUserData(int hobj, void* Value);
    int GetObjUserDataLength(int hobj);
    void SetObjUserDataLength(int hobj, int Value);
    TKXShape GetObjBeginShape(int hobj);
    void SetObjBeginShape(int hobj, TKXShape Value);
    TKXShape GetObjEndShape(int hobj);
    void SetObjEndShape(int hobj, TKXShape Value);
    int GetObjShapeWidth(int hobj);
    void SetObjShapeWidth(int hobj, int Value);
    int GetObjShapeHeight(int hobj);
    void SetObjShapeHeight(int hobj, int Value);
    TColor GetObjLabelBrushColor(int hobj);
    void SetObjLabelBrushColor(int hobj, TColor Value);
    TBrushStyle GetObjLabelBrushStyle(int hobj);
    void SetObjLabelBrushStyle(int hobj, TBrushStyle Value);
    TKXLabelPos GetObjLabelPos(int hobj);
    void SetObjLabelPos(int hobj, TKXLabelPos Value);
    TKXUnits GetObjRulerUnit(int hobj);
    void SetObjRulerUnit(int hobj, TKXUnits Value);
    TKXVRulerType GetObjRulerType(int hobj);
    void SetObjRulerType(int hobj, TKXVRulerType Value);
    bool GetObjPolylineClosed(int hobj);
    void SetObjPolylineClosed(int hobj, bool Value);
    bool GetObjBitmapBorder(int hobj);
    void SetObjBitmapBorder(int hobj, bool Value);
    bool GetObjFontLocked(int hobj);
    void SetObjFontLocked(int hobj, bool Value);
    TKXAlignment GetObjTextAlign(int hobj);
    void SetObjTextAlign(int hobj, TKXAlignment Value);
    bool GetObjTextAutoSize(int hobj);
    void SetObjTextAutoSize(int hobj, bool Value);
    bool GetObjTextEditable(int hobj);
    void SetObjTextEditable(int hobj, bool Value);
    TColor GetObjMemoBorderColor(int hobj);
    void SetObjMemoBorderColor(int hobj, TColor Value);
    TPenStyle GetObjMemoBorderStyle(int hobj);
    void SetObjMemoBorderStyle(int hobj, TPenStyle Value);
    bool GetObjMemoHasBitmap(int hobj);
    void SetObjMemoHasBitmap(int hobj, bool Value);
    int GetObjMemoLineSpace(int hobj);
    void SetObjMemoLineSpace(int hobj, int Value);
    double GetObjMemoMarginLeft(int hobj);
    void SetObjMemoMarginLeft(int hobj, double Value);
    double GetObjMemoMarginTop(int hobj);
    void SetObjMemoMarginTop(int hobj, double Value);
    double GetObjMemoMarginRight(int hobj);
    void SetObjMemoMarginRight(int hobj, double Value);
    double GetObjMemoMarginBottom(int hobj);
    void SetObjMemoMarginBottom(int hobj, double Value);
    double GetObjArcStartingAngle(int hobj);
    void SetObjArcStartingAngle(int hobj, double Value);
    double GetObjArcEndingAngle(int hobj);
    void SetObjArcEndingAngle(int hobj, double Value);
    int GetObjMemoFixedHeight(int hobj);
    // No repaint.
    void SetObjMemoFixedHeight(int hobj, int Value);
    TKXVStyle GetObjStyle(int hobj);
    // A style without kxvsSelectable unselects the object first.
    void SetObjStyle(int hobj, TKXVStyle Value);
    // The object's own settings, changed in place; nullptr for a dead handle.
    TKXVSoftShadow* GetObjSoftShadow(int hobj);
    std::string GetObjText(int hobj);
    // Drops the memo character data and stores Value without carriage returns.
    void SetObjText(int hobj, const std::string& Value);
    std::string GetObjName(int hobj);
    void SetObjName(int hobj, const std::string& Value);
    // Stores the font's log-font record and takes its colour as PenColor.
    void SetObjFont(int hobj, TFont* Value);
    std::string GetObjFontName(int hobj);
    void SetObjFontName(int hobj, const std::string& Value);
    int GetObjFontHeight(int hobj);
    void SetObjFontHeight(int hobj, int Value);
    Kxcoreutils::TFontStyles GetObjFontStyles(int hobj);
    void SetObjFontStyles(int hobj, Kxcoreutils::TFontStyles Value);
    double GetObjFontAngle(int hobj);
    void SetObjFontAngle(int hobj, double Value);
    double GetObjTextCurveCharRot(int hobj);
    void SetObjTextCurveCharRot(int hobj, double Value);
    TKXBitmap* GetObjBitmap(int hobj);
    void SetObjBitmap(int hobj, TKXBitmap* Value);
    TKXBitmap* GetObjBitmapAlpha(int hobj);
    // A pool image shared with other objects is copied for this object first.
    void SetObjBitmapAlpha(int hobj, TKXBitmap* Value);
    // Point Index mapped from the reference box to the object rectangle; (0, 0) when absent.
    TPoint GetObjPolylinePoints(int hobj, int Index);
    void SetObjPolylinePoints(int hobj, const std::vector<TPoint>& Points);
    int GetObjPolylinePointsCount(int hobj);

    // ---- other object operations ----
    // The system icon IconId (IDI_APPLICATION 32512 to IDI_ASTERISK 32516) drawn at
    // (0, 0) into a new 24-bit Width x Height image; blank for other ids.
    void SetObjBitmapICO(int hobj, int IconId, int Width, int Height);
    bool SetObjBitmapFromFile(int hobj, const std::string& FileName);
    void ObjSetTBitmap(int hobj, TBitmap* Bitmap);
    void AddPolyLinePoint(int hobj, int X, int Y);
    // The scale factors from a polyline's reference box to its rectangle.
    void CalcZxZyPolyline(const TKXVObject* Obj, double& zx, double& zy) const;
    // The stored points brought to scale 1: the rectangle and the reference box become
    // the bounds of the mapped points.
    void RecalcPolylineBox(TKXVObject* Obj);

    // ---- polygon geometry and rotation ----
    // In MUnit (squared for the area); 0 for other kinds. The area closes the outline.
    double GetPolylineLen(int hobj);
    double GetPolylineArea(int hobj);
    // In image pixels; (0, 0) for a degenerate outline.
    TPoint GetPolylineCentroid(int hobj);
    // A closed polyline around the magic-wand region at client (X, Y); -1 for none.
    int CreatePolygonFromEdge(int X, int Y, bool MaxFilter, int Tolerance);
    // Replaces a pixel staircase outline by straight segments within half a pixel of
    // every step; False (unchanged) when that gives 2 points or fewer.
    bool RemovePolygonJaggedEdges(int hobj);
    // Radial filter and Douglas-Peucker, the tolerance growing until at most MaxPoints
    // (at least 2) are left.
    void SimplifyPolygon(int hobj, int MaxPoints);
    // Angle in degrees, counter-clockwise on the image; a non-finite angle does nothing.
    void RotateObject(int hobj, double Angle, TKXRotateCenter Center);
    void RotateAllObjects(double Angle, TKXRotateCenter Center);
    void CalcRotateValues(const TKXVObject& Obj, TKXRotateCenter Center, double Angle, int& CenterX, int& CenterY,
                          double& Cos, double& Sin);
    // A shared image object gets its own pool image before it turns.
    void RotateObjectEx(TKXVObject& Obj, int CenterX, int CenterY, double Cos, double Sin, double Angle);
    // A new image object of the selection, its alpha ramped over Feather pixels from the
    // edges and smoothed when asked; -1 without a selection.
    int CreateImageFromSelectedArea(int Feather, bool Smooth);

    // ---- text editing in place ----
    // Opens the editor on a text or memo object (closing a running one first).
    void SetObjTextEditMode(int hobj);
    int GetObjTextEditMode() const { return FEditingObj; }
    void ActivateTextEdit();
    // Closes the editor and writes the text (and a memo's formats) back.
    void RemoveTextEdit();
    void TextEditOnChange(TObject* Sender);
    void TextEditKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift);
    void MemoEditKeyDown(TObject* Sender, uint16_t& Key, TShiftState Shift);
    // A new record owned by the caller.
    TKXMemoEditCharInfo* MemoEditingGetCharInfo();
    void MemoEditingSetCharInfo(TKXMemoEditCharInfo* Info);
    void SetOnTextEditCursorMoved(std::function<void(TObject*)> Value);
    std::function<void(TObject*)> GetOnTextEditCursorMoved() const;
    // The memo's text as laid out at 100 % in its own box, a LF at every line start after
    // the first; laid out on a scratch image.
    void GetMemoFormattedString(int hobj, std::string& S);
    TKXEdit* GetTextEdit() const { return FTextEdit.get(); }
    TKXTextControl* GetMemoEdit() const { return FMemoEdit.get(); }
    std::function<void(TObject*, uint16_t&, TShiftState)> OnTextKeyDown;
    TKXViewNotifyEvent OnActivateTextEdit;
    TKXViewNotifyEvent OnDeactivateTextEdit;
    // The view's font: the in-place editors set its character set for Greek and Russian
    // locales (kept only; see TFont::GetCharset).
    TFont* GetFont() { return FFont.get(); }

    // ---- text curves ----
    void SetObjTextCurve(int hobj, double X, double Y);
    void SetObjTextCurveShape(int hobj, TKXCurve Shape, int Phase, bool Inverted);
    void SetObjTextCurveFromPolyline(int hobj, int hPolyline);
    // Called with the escapement of every character drawn along a curve (tests).
    std::function<void(int Escapement)> OnCurveCharEscapement;

    // ---- DXF drawings ----
    // LINE, CIRCLE and ARC entities scaled onto the current image. False when the file
    // could not be read to its end (the objects added before stay).
    bool ImportDXF(const std::string& FileName);

    // ---- image pool ----
    int AllocBitmap();
    void FreeBitmap(int Index);
    int FindBitmap(TKXBitmap* Bitmap);
    void SetObjBitmapNU(int hobj, TKXBitmap* Bitmap);
    void SetObjBitmapIdxNU(int hobj, int Index);
    TKXBitmap* GetBitmap(int Index);
    TKXBitmap* GetBitmapAlpha(int Index);
    void PackBMP();
    int GetBitmapPoolCount() const { return static_cast<int>(FBitmaps.size()); }
    // The reference count of a pool entry; 0 for a free or unknown entry.
    int GetBitmapRefCount(int Index) const;

    // ---- copying between views ----
    int CopyObjectTo(int hobj, TKestrixVect* Dest);
    void CopyAllObjectsTo(TKestrixVect* Dest);
    void CopySelectedObjectsTo(TKestrixVect* Dest);

    // ---- settings ----
    bool GetShareBitmaps() const { return FShareBitmaps; }
    void SetShareBitmaps(bool Value) { FShareBitmaps = Value; }
    bool GetZoomObjectsWidth() const { return FZoomObjectsWidth; }
    void SetZoomObjectsWidth(bool Value);
    TResampleFilter GetBitmapResampleFilter() const { return FBitmapResampleFilter; }
    void SetBitmapResampleFilter(TResampleFilter Value);
    bool GetObjAntialias() const { return FObjAntialias; }
    // Repaints only when the value changes.
    void SetObjAntialias(bool Value);
    bool GetObjGraphicRender() const { return FObjGraphicRender; }
    virtual void SetObjGraphicRender(bool Value);
    bool GetAllObjectsHidden() const { return FAllObjectsHidden; }
    void SetAllObjectsHidden(bool Value);
    void ObjLockPaint() { ++FObjLockPaint; }
    void ObjUnLockPaint() { --FObjLockPaint; }
    int GetObjLockPaintCount() const { return FObjLockPaint; }
    TKXMouseInteractVt GetMouseInteractVt() const { return FMouseInteractVt; }
    // A non-empty value keeps only miArea, miLineLen and miUnStampMode of MouseInteractVt.
    void SetMouseInteract(TKXMouseInteract Value) override;
    bool SelectOnMouseDown = true;
    int ObjPickDistance = -1;
    bool ObjPlaceCentered = false;
    bool ObjMoveOutside = true;
    bool ObjRectSelect = true;
    bool ObjEditNewText = true;
    bool ObjCenterGrip = false;
    TPen* GetGripPen() { return FGripPen.get(); }
    TBrush* GetGripBrush() { return FGripBrush.get(); }

    // ---- measurement state (setters, hint and rulers are the units code's) ----
    TKXUnits GetMUnit() const { return FMUnit; }
    int GetFloatDigits() const { return FFloatDigits; }
    int GetFloatPrecision() const { return FFloatPrecision; }
    double GetScale() const { return FScale; }
    double GetCoefX() const { return FCoefX; }
    double GetCoefY() const { return FCoefY; }
    // The length of one image pixel in Unit, horizontally and vertically, Scale included.
    void CalcCoef(double& CoefX, double& CoefY, TKXUnits Unit);

    // ---- interaction state shared with the mouse code ----
    // Clears the insertion state and the grip being dragged and forgets an edited text.
    void CancelInteracts();
    // True while a text or memo object is edited in place (no editor yet: False).
    bool IsEditMode() const { return FEditingObj >= 0; }

    // ---- event firing ----
    virtual void DoVectorialChanged();
    virtual void UpdateTextEdit();
    virtual void DoObjectMoveResize(int hobj, int Grip, int& OffsetX, int& OffsetY);
    virtual void DoObjectClick(int hobj);
    virtual void DoObjectDblClick(int hobj);
    virtual void DoObjectOver(int hobj);
    virtual void DoBeforeVectorialChange();
    virtual void DoNewObject(int hobj);

    // ---- KXV streams and files ----
    bool SaveToStreamKXV(TStream* Stream);
    // Parses the whole stream into a temporary model first; only a stream read and
    // checked to its end replaces the objects. False leaves the view as it was.
    bool LoadFromStreamKXV(TStream* Stream);
    // Writes beside FileName and renames on success, so a failed save keeps the old file.
    void SaveToFileKXV(const std::string& FileName);
    // A missing file raises the open error.
    bool LoadFromFileKXV(const std::string& FileName);
    // The layers and the objects in one stream: an int32 P (where the objects begin), the
    // layers stream, then the KXV stream at P. Codec is the layers' image codec.
    void SaveToStreamAll(TStream* Stream, int Codec);
    // Both parts are parsed before either replaces the view's; any failure answers False
    // with the layers and the objects unchanged.
    bool LoadFromStreamAll(TStream* Stream);
    void SaveToFileAll(const std::string& FileName, int Codec);
    bool LoadFromFileAll(const std::string& FileName);
    // The objects as the KXV stream in tag kxgObjectsTIFFTag (BYTE) of page Page of a TIFF
    // file, the rest of the file kept (an edit, platform/safefile.h). False, the file
    // untouched, when it is not a TIFF read whole, lacks the page, or cannot be read or
    // replaced (one that is not a regular file is refused before anything opens it); Failure,
    // when given, then says why as a failed save does (the file and the system's reason),
    // empty when the file is no TIFF or lacks the page.
    bool SaveObjectsToTIFF(const std::string& FileName, int Page, std::string* Failure = nullptr);
    // The objects kept in that tag; a page without it changes nothing (false).
    bool LoadObjectsFromTIFF(const std::string& FileName, int Page);
    // One record (the current layout), or with hobj -3 the records of all objects in
    // drawing order. Objects of kind kxkNONE are not written.
    void SaveObj(TStream* Stream, int hobj);
    // Reads one record (a group header: its records) and adds the object(s); returns the
    // handle, -4 for a group, -3 when the record is invalid (nothing is added then).
    int ReadObj(TStream* Stream, char Version, bool UsePoolIndex);

    // ---- clipboard ----
    void ObjCopyToClipboard();
    void ObjCutToClipboard();
    void ObjPasteFromClipboard(int OffsetX, int OffsetY);
    // The clipboard payload of the selected objects, and pasting one (the clipboard calls
    // go through these). Paste parses the whole payload before anything is removed.
    std::string ObjSelectionToClipboardData();
    bool ObjPasteFromClipboardData(const std::string& Data, int OffsetX, int OffsetY);

    // ---- object undo ----
    int GetObjUndoLimit() const { return FObjUndoLimit; }
    // Below 1 acts as 1.
    void SetObjUndoLimit(int Value) { FObjUndoLimit = Value; }
    bool GetObjAutoUndo() const { return FObjAutoUndo; }
    void SetObjAutoUndo(bool Value) { FObjAutoUndo = Value; }
    void ObjSaveUndo();
    bool ObjUndo();
    bool ObjUndoAt(int Index);
    void ObjClearUndo();
    void ObjClearAllUndo();
    bool GetObjCanUndo() const { return !FObjUndoList.empty(); }
    int GetObjUndoCount() const { return static_cast<int>(FObjUndoList.size()); }

    // ---- events ----
    TKXViewNotifyEvent OnSelectObject;
    TKXVNewObject OnNewObject;
    TKXViewNotifyEvent OnVectorialChanged;
    TKXViewNotifyEvent OnBeforeVectorialChanged;
    TKXVObjectMoveResizeEvent OnObjectMoveResize;
    TKXVObjectClickEvent OnObjectClick;
    TKXVObjectClickEvent OnObjectDblClick;
    TKXVObjectClickEvent OnObjectOver;
    TKXVMeasureHintEvent OnMeasureHint;
    TKXVDragLenEndEvent OnDragLenEnd;
    TKXDrawObjectEvent OnBeforeDrawObject;
    TKXDrawObjectEvent OnAfterDrawObject;

    // Interaction, drawing and units
    // -- mouse interaction (kestrixvect_mouse.cpp) --
    // Keeps one mode: the first item of Value the current set lacks (miUnStampMode rides
    // along); the image view's own modes are cleared unless it is miArea or miLineLen.
    void SetMouseInteractVt(TKXMouseInteractVt Value);
    // Distance from image point (X, Y) to the object; -1 for kind 0 and unknown kinds.
    double CalcDistPtObj(const TKXVObject& Obj, int X, int Y);
    // The nearest visible object to image point (X, Y), -3 for none; Distance is its distance.
    int FindNearObj(int X, int Y, bool SelectableOnly, double& Distance);
    // FindNearObj of a client point, any object.
    int FindObjectAt(int X, int Y, double& Distance);
    // The selection position of the object whose grip is under client (X, Y), -4 for none.
    int FindSelGrip(int X, int Y, int& Grip);
    bool InGrip(int GripX, int GripY, int X, int Y) const;
    void MouseSelect(TShiftState Shift, int X, int Y, bool OnPress);
    // Selects (no event) the objects inside the image rectangle; hobj -3: every object.
    void SelInRect(int hobj, int X1, int Y1, int X2, int Y2);
    void TraslateObject(int hobj, int dx, int dy);
    void ChangeObjectCoor(int hobj, int dX1, int dY1, int dX2, int dY2, bool KeepAspect, int Grip);
    // The vertex (or segment) of the one selected polyline under client (X, Y); -1 none.
    int FindPolylinePoint(int X, int Y);
    int FindPolylineIntraPoint(int X, int Y);
    void DrawGrip(TCanvas* Canvas, int X, int Y, int Shape);
    void DrawObjectGrips(TCanvas* Canvas, const TKXVObject& Obj);
    void DrawSelGrips(TCanvas* Canvas);
    void DrawPolylinePoints(TCanvas* Canvas);
    // The shape being inserted, from the press to the current point, inverting the canvas.
    void DrawLineInserting(TCanvas* Canvas);
    void DrawBoxInserting(TCanvas* Canvas);
    void DrawEllipseInserting(TCanvas* Canvas);
    // The handles of the polyline and the angle being built click by click; -1 none.
    int GetBuildingPolyline() const { return FBuildingPoly; }
    int GetBuildingAngle() const { return FBuildingAngle; }
    // Half the side of an object grip. The image view's own selection grips keep theirs.
    int GripSize = 4;

    // -- drawing (kestrixvect_draw.cpp) --
    void Paint() override;
    void PaintToEx(TBitmap* ABitmap, std::vector<uint8_t*>* ABitmapScanline, const TRect* UpdRect) override;
    // The objects, the selection's grips and the edited polyline's vertices on Bitmap.
    void VPaintTo(TBitmap* Bitmap);
    // Every object in drawing order (or only hobj >= 0) on Dest; Image lies under them.
    void DrawObjectAll(TKXBitmap* Image, bool ToBitmap, TBitmap* Dest, bool Antialias, int hobj);
    // True when the object was drawn or handed to the draw events.
    bool DrawObject(TKXVObject& Obj, int hobj, TBitmap* Dest, bool CheckVisible, bool ToScreen, TKXBitmap* Image,
                    int Mult, bool DrawingAlpha);
    // Burning objects into an image (image pixels, no zoom); the objects stay.
    void DrawObjectsToBitmap(TKXBitmap* Bitmap, bool Antialias);
    void DrawOneObjectToBitmap(int hobj, TKXBitmap* Bitmap, bool Antialias);
    void DrawObjectsToBitmapEx(TKXBitmap* Bitmap, bool Antialias, int hobj);
    void CopyObjectsToBack(bool Antialias);
    void CopyObjectToBack(int hobj, bool Antialias);
    // The arrow at end E of a line whose other end is O; Box grows by its corners.
    void DrawLineShape(const TKXVObject& Obj, TCanvas* Canvas, int EndX, int EndY, int OtherX, int OtherY,
                       TKXShape Shape, int ShapeW, int ShapeH, TRect& Box);
    // The image of an image object (or a memo's background) on Dest, or on Work when given.
    void DrawBitmapObject(TBitmap* Dest, const TKXVObject& Obj, int PenWidth, TKXBitmap* Work, int X1, int Y1,
                          int X2, int Y2);
    // The pen width to draw with; the far corner of image objects covers their last pixel.
    int AdjustCoords(const TKXVObject& Obj, double zx, double zy, int64_t Q2X, int64_t Q2Y, int64_t& P2X,
                     int64_t& P2Y);
    // Objects drawn by the last VPaintTo.
    int GetDrawnObjectsCount() const { return FDrawnCount; }
    // Pixels of the off-screen work image filled for the objects drawn there (each object
    // fills the part it may reach), since the view was made.
    int64_t GetWorkPixelsPrepared() const { return FWorkPixelsPrepared; }

    // -- units, measure hint, rulers and angles (kestrixvect_units.cpp) --
    void SetMUnit(TKXUnits Value);
    void SetFloatDigits(int Value);
    void SetFloatPrecision(int Value);
    // Non-finite values are ignored.
    void SetScale(double Value);
    // Pixels image pixels measure Value; Pixels <= 0 is ignored.
    void SetScaleFromPixels(double Pixels, double Value);
    void SetScaleFromSelectionLen(double Value);
    void SetDPIX(int Value) override;
    void SetDPIY(int Value) override;
    double GetSelectionLen();
    double GetSelectionArea();
    TPoint GetSelectionCentroid();
    double GetObjDiagLen(int hobj);
    // Degrees at the vertex; 0 unless the three points are set.
    double GetAngleValue(int hobj);
    // X = Y = -1000000: at the last position.
    void HintShow(int X, int Y);
    void HintRestore();
    void UpdateHint(int X, int Y);
    bool GetHintVisible() const { return FHintVisible; }
    // What the hint shows now ("" when it shows nothing) and the last measured value.
    const std::string& GetHintText() const { return FHintText; }
    double GetLastMeasure() const { return FLastMeasure; }
    // The number as hints, rulers and angles print it.
    std::string FormatMeasure(double Value) const;
    bool SelLenToMouse = true;
    void DrawRuler(TCanvas* Canvas, int X1, int Y1, int X2, int Y2, TKXUnits Unit, TColor Color, int Width,
                   TKXVRulerType RulerType, double PixX, double PixY, TRect& Box, const TKXLogFontA* Font);
    void DrawAngle(TCanvas* Canvas, const TPoint* Points, int High, TColor Color, int Width, TRect& Box,
                   bool ToScreen, int Mult, double PixX, double PixY, const TKXLogFontA* Font);
    // The leading set points among Points[0..High] (at most 3).
    static int CountAnglePoints(const TPoint* Points, int High);
    void DrawRulerInserting(TCanvas* Canvas);
    void DrawAngleInserting(TCanvas* Canvas);

protected:
    void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void MouseMove(TShiftState Shift, int X, int Y) override;
    void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
    void KeyDown(uint16_t& Key, TShiftState Shift) override;
    void SubMouseMoveScroll(int DX, int DY) override;
    // Rubber shapes, the rubber band, rulers and angles being inserted and the measure
    // hint are drawn over the window copy.
    void PaintOverlay(TCanvas* Canvas) override;

public:

protected:
    void WMSize() override;
    // While an object is edited in place the view hands the focus on to the editor.
    void WMSetFocus() override;

    // ---- interaction state (set by the mouse code, cleared by CancelInteracts) ----
    int FInsertingKind = 0;   // 0 none, else the TKXVObjectKind being inserted
    int FDraggingGrip = 0;    // 0 none, else the grip number held
    int FEditingObj = -1;     // the text object edited in place, -1 none
    std::unique_ptr<TKXEdit> FTextEdit;
    std::unique_ptr<TKXTextControl> FMemoEdit;
    std::unique_ptr<TKXTextControl> FMemoDrawer;  // lays out and draws the other memos
    bool FDestroying = false;
    int FCollectTextObj = -1;  // the memo whose laid-out text is wanted
    std::string FCollectedText;
    // A save, copy or undo snapshot during a memo edit reads the editor's text and formats.
    void SyncEditedMemo();
    void PrepareMemoControl(TKXTextControl* C, TKXVObject& Obj);
    void DrawObjectText(TCanvas* Canvas, int X1, int Y1, int X2, int Y2, TKXVObject& Obj, int hobj, double zx, double zy,
                        bool DrawingAlpha, TRect& Box);
    void DrawObjectLineLabel(TCanvas* Canvas, int X1, int Y1, int X2, int Y2, TKXVObject& Obj, double zx, double zy,
                             TRect& Box);
    void DrawMemo(TCanvas* Canvas, int X1, int Y1, TKXVObject& Obj, int hobj, double zy, bool DrawingAlpha);
    // Set by DoVectorialChanged: a change happened (the gesture's undo bookkeeping reads
    // and clears it).
    bool FVectorialChangedMark = false;
    // Re-armed by DoVectorialChanged: OnBeforeVectorialChanged fired since then.
    bool FBeforeChangeFired = false;

    // ---- storage, order, selection, pool ----
    // Slot h holds object h; nullptr marks a removed slot. The slot count is the size.
    std::vector<std::unique_ptr<TKXVObject>> FObjects;
    std::vector<int> FObjOrder;    // drawing order, bottom first
    std::vector<int> FSelObjects;  // selection order
    std::vector<TKXVBitmap> FBitmaps;
    TKXVObject FTemplate;

    TKXMouseInteractVt FMouseInteractVt = 0;
    TKXUnits FMUnit = kxuPIXELS;
    int FFloatDigits = 2;
    int FFloatPrecision = 15;
    double FScale = 1.0;
    double FCoefX = 1.0, FCoefY = 1.0;

private:
    std::unique_ptr<TFont> FFont = std::make_unique<TFont>();
    // Frees the owned data of a record (user data when owned, pool reference).
    void FreeObjData(TKXVObject& Obj);
    void ClearUserData(TKXVObject& Obj);
    void RepaintUnlessTemplate(int hobj);
    int ResolveHandle(int hobj) const;
    void RemoveFromOrder(int hobj);
    void InsertInOrder(int hobj, int Pos);
    void MakeTemplateFont();

    struct TParsedModel;
    struct TKXVReader;
    bool ParseKXV(TStream* Stream, TParsedModel& Model);
    void CommitModel(TParsedModel& Model);
    void WriteRecord(TStream* Stream, int hobj, const TKXVObject& Obj);

    bool FShareBitmaps = true;
    bool FZoomObjectsWidth = true;
    TResampleFilter FBitmapResampleFilter = rfNone;
    bool FObjAntialias = false;
    bool FObjGraphicRender = false;
    bool FAllObjectsHidden = false;
    int FObjLockPaint = 0;
    std::unique_ptr<TPen> FGripPen;
    std::unique_ptr<TBrush> FGripBrush;
    int FObjUndoLimit = 1;
    bool FObjAutoUndo = false;
    std::vector<std::unique_ptr<TMemoryStream>> FObjUndoList;

    // Interaction, drawing and units: private fields
    // The positions of a gesture, client coordinates: the press (clamped and raw), the
    // current point (clamped) and the last raw position.
    int FVDownX = 0, FVDownY = 0, FVDownRawX = 0, FVDownRawY = 0;
    int FVLastX = 0, FVLastY = 0, FVRawX = 0, FVRawY = 0;
    bool FVCaptured = false;  // the left button went down here and is held
    int FAccX = 0, FAccY = 0;  // drag offset applied so far, image pixels
    int FBuildingPoly = -1, FBuildingAngle = -1;
    int FPolyLastX = 0, FPolyLastY = 0;  // last polyline point, client
    int FPolyVertex = -1, FPolySegment = -1;
    bool FDblClick = false;
    bool FPressOnSelected = false;
    bool FSomethingDragged = false;
    bool FRubberBand = false;  // the rubber band is showing
    bool FPolyRubber = false;  // the line from the last polyline point to the mouse
    bool FRubberShape = false;  // the shape being inserted is showing
    bool FPolyEdited = false;   // a polyline vertex moved, was added or deleted
    int FDrawnCount = 0;
    std::unique_ptr<TKXBitmap> FWork;  // off-screen work image, kept between paints
    int64_t FWorkPixelsPrepared = 0;
    // Measure hint.
    bool FHintVisible = false;
    bool FHintShown = false;
    int FHintX = 0, FHintY = 0;
    std::string FHintText;
    double FLastMeasure = 0;
    void ClampToImageArea(int& X, int& Y);
    void InsertionRect(int& x1, int& y1, int& x2, int& y2);
    void ResetVectGesture();
    bool BuildingAlive(int hobj, TKXVObjectKind Kind);
    void PolylineClick(TShiftState Shift, int X, int Y);
    void AngleClick(TShiftState Shift, int X, int Y);
    void DragGrip(TShiftState Shift, int X, int Y);
    void DragPolylineVertex(int X, int Y);
    void RubberBandMove(TShiftState Shift, int X, int Y);
    void EndPolylineEdit(TShiftState Shift);
    TCursor CursorAt(TShiftState Shift, int X, int Y);
    void DrawRubber(TCanvas* Canvas);
    void DrawHintOverlay(TCanvas* Canvas);
    // The off-screen path of DrawObjectAll.
    void DrawObjectsOffscreen(TKXBitmap* Image, bool ToBitmap, TBitmap* Dest, int Mult, int hobj);
    int64_t VXBmp2Scr(int64_t v, bool ToScreen, int Mult);
    int64_t VYBmp2Scr(int64_t v, bool ToScreen, int Mult);
    // Object texts are Windows-1252 bytes; the platform's text calls take UTF-8.
    static std::string VTextUtf8(const std::string& Ansi);
    // UTF-8 text with its cell's top-left at (X, Y), turned counter-clockwise by Degrees.
    static void VRotatedTextOut(TCanvas* Canvas, int X, int Y, const std::string& Text, double Degrees);
};
