// The vector-object model of TKestrixVect: storage, drawing order, selection, the image
// pool, the per-object accessors and copies between views.
#include "view/kestrixvect.h"
#include "view/kxtextcontrol.h"

#include <QApplication>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QStyle>

#include <algorithm>
#include <climits>
#include <cmath>
#include <numbers>
#include <cstdlib>
#include <cstring>

#include "core/bitmap.h"
#include "core/iohook.h"
#include "core/kxview.h"
#include "platform/stream.h"

const char* const strunits[8] = {"pixels", "inches", "km", "mt", "cm", "mm", "microns", "nanometers"};
const char* const KXVECTCLIPFORMAT_NAME = "KESTRIX VECT";
const char* const KXVECTCLIPFORMAT = "application/x-kestrix-vect";

namespace {


int32_t ClampI32(int64_t v)
{
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Trunc of a double into int32, NaN as 0 and huge values clamped.
int32_t TruncI32(double v)
{
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

bool HasPoolImage(const TKXVObject& o)
{
    return o.Kind == kxkBITMAP || (o.Kind == kxkMEMO && o.MemoHasBitmap);
}

// The meaningful bytes of one row (padding excluded).
int64_t RowBytes(TKXBitmap* b)
{
    return (static_cast<int64_t>(b->GetWidth()) * b->GetBitCount() + 7) / 8;
}

bool SameRows(TKXBitmap* a, TKXBitmap* b)
{
    const int64_t n = RowBytes(a);
    for (int y = 0; y < a->GetHeight(); ++y)
        if (std::memcmp(a->GetScanLine(y), b->GetScanLine(y), static_cast<size_t>(n)) != 0)
            return false;
    return true;
}

// Two images are identical when size, format, palette, alpha presence and every row of
// pixels and alpha match.
bool SameImage(TKXBitmap* a, TKXBitmap* b)
{
    if (a == b)
        return true;
    if (a->GetWidth() != b->GetWidth() || a->GetHeight() != b->GetHeight() ||
        a->GetPixelFormat() != b->GetPixelFormat() || a->GetHasAlphaChannel() != b->GetHasAlphaChannel())
        return false;
    if (a->GetPaletteLen() != b->GetPaletteLen())
        return false;
    for (int i = 0; i < a->GetPaletteLen(); ++i)
        if (!(a->GetPalette(i) == b->GetPalette(i)))
            return false;
    if (!SameRows(a, b))
        return false;
    if (a->GetHasAlphaChannel()) {
        TKXBitmap* aa = a->GetAlphaChannel();
        TKXBitmap* ba = b->GetAlphaChannel();
        if (aa->GetWidth() != ba->GetWidth() || aa->GetHeight() != ba->GetHeight() || !SameRows(aa, ba))
            return false;
    }
    return true;
}

std::unique_ptr<TKXBitmap> CopyImage(TKXBitmap* Source)
{
    auto b = std::make_unique<TKXBitmap>();
    b->Assign(Source);
    return b;
}

// The log-font record of a font: its height, styles, character set and face name (at
// most 31 characters); everything else, the angle included, 0.
TKXLogFontA LogFontOf(const TFont& Font)
{
    TKXLogFontA lf;
    lf.lfHeight = Font.GetHeight();
    const TFontStylesSet st = Font.GetStyle();
    lf.lfWeight = (st & fsBoldBit) ? 700 : 400;
    lf.lfItalic = (st & fsItalicBit) ? 1 : 0;
    lf.lfUnderline = (st & fsUnderlineBit) ? 1 : 0;
    lf.lfStrikeOut = (st & fsStrikeOutBit) ? 1 : 0;
    lf.lfCharSet = Font.GetCharset();
    std::strncpy(lf.lfFaceName, Font.GetName().c_str(), 31);
    return lf;
}

// Zero-terminated semantics of the stored texts: nothing after a zero byte.
std::string UpToZero(const std::string& s)
{
    const size_t z = s.find('\0');
    return z == std::string::npos ? s : s.substr(0, z);
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction

TKestrixVect::TKestrixVect(QObject* Owner, QWidget* Parent) : TKestrixView(Owner, Parent)
{
    GripSize = 4;
    FGripPen = std::make_unique<TPen>();
    FGripPen->SetColor(clBlack);
    FGripPen->SetStyle(psSolid);
    FGripPen->SetMode(pmCopy);
    FGripPen->SetWidth(1);
    FGripBrush = std::make_unique<TBrush>();
    FGripBrush->SetColor(clBlack);
    FGripBrush->SetStyle(bsSolid);

    FTemplate = TKXVObject();
    FTemplate.x1 = 0;
    FTemplate.y1 = 0;
    FTemplate.x2 = 63;
    FTemplate.y2 = 63;
    FTemplate.ArcStartingAngle = 0;
    FTemplate.ArcEndingAngle = 2 * std::numbers::pi;
    FTemplate.RulerUnit = FMUnit;
    FTemplate.AnglePoints = {TPoint{0, 0}, TPoint{50, 0}, TPoint{50, 50}};
    MakeTemplateFont();
    SetObjBitmapICO(kxhTemplate, 32513 /* IDI_HAND */, 64, 64);
    CalcCoef(FCoefX, FCoefY, FMUnit);
}

TKestrixVect::~TKestrixVect()
{
    FDestroying = true;
    if (FEditingObj >= 0) {
        RemoveTextEdit();
        FEditingObj = -1;
    }
    for (auto& o : FObjects)
        if (o)
            ClearUserData(*o);
    ClearUserData(FTemplate);
}

// The control's font (default size) with the face name "Arial"; its colour, the window
// text colour, becomes the pen colour.
void TKestrixVect::MakeTemplateFont()
{
    TFont font;
    font.SetName("Arial");
    FTemplate.Font = LogFontOf(font);
    FTemplate.PenColor = font.GetColor();
}

void TKestrixVect::Assign(TObject* Source)
{
    if (Source == this)
        return;
    TKestrixView::Assign(Source);
    if (!Source) {
        CancelInteracts();
        RemoveAllObjects();
        return;
    }
    if (auto* src = dynamic_cast<TKestrixVect*>(Source)) {
        CancelInteracts();
        RemoveAllObjects();
        src->CopyAllObjectsTo(this);
        FScale = src->FScale;
        CalcCoef(FCoefX, FCoefY, FMUnit);
        DoVectorialChanged();
        Update();
    }
}

void TKestrixVect::Update()
{
    TKestrixView::Update();
    UpdateTextEdit();
}

void TKestrixVect::WMSize()
{
    TKestrixView::WMSize();
    CancelInteracts();
    Update();
}

void TKestrixVect::CancelInteracts()
{
    FInsertingKind = 0;
    FDraggingGrip = 0;
    ResetVectGesture();
    if (FEditingObj >= 0) {
        // The editor closes and writes back before the edited object is forgotten.
        RemoveTextEdit();
        FEditingObj = -1;
        Update();
    }
}

void TKestrixVect::SetMouseInteract(TKXMouseInteract Value)
{
    TKestrixView::SetMouseInteract(Value);
    if (Value != 0)
        FMouseInteractVt &= (miArea | miLineLen | miUnStampMode);
    CancelInteracts();
}

// ---------------------------------------------------------------------------
// Events

void TKestrixVect::DoVectorialChanged()
{
    FVectorialChangedMark = true;
    FBeforeChangeFired = false;
    if (OnVectorialChanged)
        OnVectorialChanged(this);
}

void TKestrixVect::DoBeforeVectorialChange()
{
    if (FBeforeChangeFired)
        return;
    if (OnBeforeVectorialChanged)
        OnBeforeVectorialChanged(this);
    FBeforeChangeFired = true;
}

void TKestrixVect::DoNewObject(int hobj)
{
    if (OnNewObject)
        OnNewObject(this, hobj);
}

void TKestrixVect::DoObjectMoveResize(int hobj, int Grip, int& OffsetX, int& OffsetY)
{
    if (OnObjectMoveResize)
        OnObjectMoveResize(this, hobj, Grip, OffsetX, OffsetY);
}

void TKestrixVect::DoObjectClick(int hobj)
{
    if (OnObjectClick)
        OnObjectClick(this, hobj);
}

void TKestrixVect::DoObjectDblClick(int hobj)
{
    if (OnObjectDblClick)
        OnObjectDblClick(this, hobj);
}

void TKestrixVect::DoObjectOver(int hobj)
{
    if (OnObjectOver)
        OnObjectOver(this, hobj);
}

// ---------------------------------------------------------------------------
// Settings

void TKestrixVect::SetZoomObjectsWidth(bool Value)
{
    FZoomObjectsWidth = Value;
    Update();
}

void TKestrixVect::SetBitmapResampleFilter(TResampleFilter Value)
{
    FBitmapResampleFilter = Value;
    Update();
}

void TKestrixVect::SetObjAntialias(bool Value)
{
    if (Value == FObjAntialias)
        return;
    FObjAntialias = Value;
    Update();
}

void TKestrixVect::SetObjGraphicRender(bool Value)
{
    FObjGraphicRender = Value;
    Update();
}

void TKestrixVect::SetAllObjectsHidden(bool Value)
{
    if (Value == FAllObjectsHidden)
        return;
    FAllObjectsHidden = Value;
    Update();
}

void TKestrixVect::CalcCoef(double& CoefX, double& CoefY, TKXUnits Unit)
{
    if (Unit == kxuPIXELS) {
        CoefX = 1;
        CoefY = 1;
    } else {
        // A view without a resolution yet measures at the default one.
        const int dx = GetDPIX() > 0 ? GetDPIX() : gDefaultDPIX;
        const int dy = GetDPIY() > 0 ? GetDPIY() : gDefaultDPIY;
        CoefX = 1.0 / (dx > 0 ? dx : 300);
        CoefY = 1.0 / (dy > 0 ? dy : 300);
        double m = 1;
        switch (Unit) {
        case kxuKM: m = 2.54 / 100000; break;
        case kxuMETERS: m = 2.54 / 100; break;
        case kxuCENTIMETERS: m = 2.54; break;
        case kxuMILLIMETERS: m = 2.54 * 10; break;
        case kxuMICRONS: m = 2.54 * 10000; break;
        case kxuNANOMETERS: m = 2.54 * 10000000; break;
        default: break;
        }
        CoefX *= m;
        CoefY *= m;
    }
    CoefX *= FScale;
    CoefY *= FScale;
}

// ---------------------------------------------------------------------------
// Storage

int TKestrixVect::ResolveHandle(int hobj) const
{
    if (hobj == kxhLast)
        return static_cast<int>(FObjects.size()) - 1;
    return hobj;
}

TKXVObject* TKestrixVect::GetObj(int hobj)
{
    if (hobj == kxhTemplate)
        return &FTemplate;
    hobj = ResolveHandle(hobj);
    if (hobj < 0 || hobj >= static_cast<int>(FObjects.size()))
        return nullptr;
    return FObjects[static_cast<size_t>(hobj)].get();
}

void TKestrixVect::ClearUserData(TKXVObject& Obj)
{
    if (Obj.UserDataLength > 0 && Obj.UserData)
        std::free(Obj.UserData);
    Obj.UserData = nullptr;
    Obj.UserDataLength = 0;
}

void TKestrixVect::FreeObjData(TKXVObject& Obj)
{
    ClearUserData(Obj);
    FreeBitmap(Obj.BitmapIndex);
    Obj.BitmapIndex = -1;
    Obj.Text.clear();
    Obj.Name.clear();
    Obj.Font.reset();
    Obj.CurvePoints.clear();
    Obj.MemoCharIndex.clear();
    Obj.MemoCharFormats.clear();
    Obj.PolyPoints.clear();
    Obj.DrawnPoints.clear();
}

int TKestrixVect::AddNewObject()
{
    const int h = AddVObject(FTemplate);
    Update();
    return h;
}

int TKestrixVect::AddVObject(const TKXVObject& Record)
{
    const int h = static_cast<int>(FObjects.size());
    auto obj = std::make_unique<TKXVObject>(Record);
    TKXVObject& o = *obj;
    // Owned references start empty and are copied below by kind; user data never are.
    o.BitmapIndex = -1;
    o.Text.clear();
    o.Font.reset();
    o.MemoCharIndex.clear();
    o.MemoCharFormats.clear();
    o.CurvePoints.clear();
    o.DrawnPoints.clear();
    o.UserData = nullptr;
    o.UserDataLength = 0;
    o.Name.clear();
    FObjects.push_back(std::move(obj));
    FObjOrder.push_back(h);

    if (HasPoolImage(o))
        SetObjBitmapIdxNU(h, Record.BitmapIndex);
    switch (o.Kind) {
    case kxkTEXT:
    case kxkLINELABEL:
        o.Text = UpToZero(Record.Text);
        o.Font = Record.Font;
        o.CurvePoints = Record.CurvePoints;
        break;
    case kxkMEMO:
        o.Text = UpToZero(Record.Text);
        o.Font = Record.Font;
        if (!Record.MemoCharIndex.empty() && !Record.MemoCharFormats.empty()) {
            o.MemoCharIndex = Record.MemoCharIndex;
            o.MemoCharIndex.resize(o.Text.size(), 0);
            o.MemoCharFormats = Record.MemoCharFormats;
        }
        break;
    case kxkRULER:
    case kxkANGLE:
        o.Font = Record.Font;
        break;
    default:
        break;
    }
    o.Name = UpToZero(Record.Name);
    if (o.Kind != kxkLINE && o.Kind != kxkRULER && o.Kind != kxkPOLYLINE && o.Kind != kxkLINELABEL) {
        if (o.x1 > o.x2)
            std::swap(o.x1, o.x2);
        if (o.y1 > o.y2)
            std::swap(o.y1, o.y2);
    }
    if (o.Kind != kxkPOLYLINE) {
        o.PolyPoints.clear();
        std::fill(std::begin(o.PolyRefBox), std::end(o.PolyRefBox), 0);
        o.PolylineClosed = false;
    }
    return h;
}

void TKestrixVect::RemoveFromOrder(int hobj)
{
    auto it = std::find(FObjOrder.begin(), FObjOrder.end(), hobj);
    if (it != FObjOrder.end())
        FObjOrder.erase(it);
}

void TKestrixVect::RemoveObject(int hobj)
{
    const int h = ResolveHandle(hobj);
    if (h < 0 || h >= static_cast<int>(FObjects.size()) || !FObjects[static_cast<size_t>(h)]) {
        // A removed or unknown handle: only drop it from the selection, so that a loop
        // removing "the first selected object" always ends.
        UnSelObject(hobj);
        return;
    }
    CancelInteracts();
    if (FObjAutoUndo)
        ObjSaveUndo();
    UnSelObject(h);
    FreeObjData(*FObjects[static_cast<size_t>(h)]);
    RemoveFromOrder(h);
    FObjects[static_cast<size_t>(h)].reset();
    if (h == static_cast<int>(FObjects.size()) - 1)
        FObjects.pop_back();
    DoVectorialChanged();
    Update();
}

void TKestrixVect::RemoveAllObjects()
{
    CancelInteracts();
    if (FObjAutoUndo)
        ObjSaveUndo();
    for (int h : FObjOrder)
        if (TKXVObject* o = GetObj(h))
            FreeObjData(*o);
    FObjOrder.clear();
    FSelObjects.clear();
    FObjects.clear();
    // The template's image survives as pool entry 0.
    std::unique_ptr<TKXBitmap> keep;
    if (FTemplate.BitmapIndex >= 0 && FTemplate.BitmapIndex < static_cast<int>(FBitmaps.size()))
        keep = std::move(FBitmaps[static_cast<size_t>(FTemplate.BitmapIndex)].Bitmap);
    FBitmaps.clear();
    FTemplate.BitmapIndex = -1;
    if (keep) {
        FBitmaps.push_back(TKXVBitmap{std::move(keep), 1});
        FTemplate.BitmapIndex = 0;
    }
    DoVectorialChanged();
    Update();
}

// ---------------------------------------------------------------------------
// Drawing order and lookup

int TKestrixVect::GetObjFromIndex(int Index) const
{
    if (Index < 0 || Index >= static_cast<int>(FObjOrder.size()))
        return -1;
    return FObjOrder[static_cast<size_t>(Index)];
}

int TKestrixVect::GetObjPos(int hobj) const
{
    auto it = std::find(FObjOrder.begin(), FObjOrder.end(), hobj);
    return it == FObjOrder.end() ? -1 : static_cast<int>(it - FObjOrder.begin());
}

int TKestrixVect::GetObjFromName(const std::string& Name)
{
    int found = -1;
    for (int h : FObjOrder)
        if (TKXVObject* o = GetObj(h); o && o->Name == Name)
            found = h;
    return found;
}

int TKestrixVect::GetObjFromID(int ID)
{
    int found = -1;
    for (int h : FObjOrder)
        if (TKXVObject* o = GetObj(h); o && o->ID == ID)
            found = h;
    return found;
}

void TKestrixVect::InsertInOrder(int hobj, int Pos)
{
    Pos = std::clamp(Pos, 0, static_cast<int>(FObjOrder.size()));
    FObjOrder.insert(FObjOrder.begin() + Pos, hobj);
}

void TKestrixVect::SetObjFrontOf(int hobj, int Other)
{
    hobj = ResolveHandle(hobj);
    if (GetObjPos(hobj) < 0)
        return;
    RemoveFromOrder(hobj);
    const int pos = Other < 0 ? -1 : GetObjPos(Other);
    InsertInOrder(hobj, pos < 0 ? static_cast<int>(FObjOrder.size()) : pos + 1);
    Update();
}

void TKestrixVect::SetObjBackTo(int hobj, int Other)
{
    hobj = ResolveHandle(hobj);
    if (GetObjPos(hobj) < 0)
        return;
    RemoveFromOrder(hobj);
    const int pos = Other < 0 ? -1 : GetObjPos(Other);
    InsertInOrder(hobj, pos < 0 ? 0 : pos);
    Update();
}

TRect TKestrixVect::GetObjectsExtents()
{
    if (FObjOrder.empty())
        return TRect{0, 0, 0, 0};
    int64_t mx = INT64_MIN, my = INT64_MIN;
    for (int h : FObjOrder)
        if (TKXVObject* o = GetObj(h)) {
            mx = std::max<int64_t>(mx, std::max(o->x1, o->x2));
            my = std::max<int64_t>(my, std::max(o->y1, o->y2));
        }
    return TRect{0, 0, ClampI32(mx + 1), ClampI32(my + 1)};
}

TRect TKestrixVect::GetSelectedObjectsRect()
{
    TRect r{GetBitmapWidth(), GetBitmapHeight(), 0, 0};
    for (int h : FSelObjects)
        if (TKXVObject* o = GetObj(h)) {
            r.Left = std::min({r.Left, o->x1, o->x2});
            r.Top = std::min({r.Top, o->y1, o->y2});
            r.Right = std::max({r.Right, o->x1, o->x2});
            r.Bottom = std::max({r.Bottom, o->y1, o->y2});
        }
    return r;
}

// ---------------------------------------------------------------------------
// Selection

int TKestrixVect::GetSelObjects(int Index) const
{
    if (Index < 0 || Index >= static_cast<int>(FSelObjects.size()))
        return 0;
    return FSelObjects[static_cast<size_t>(Index)];
}

bool TKestrixVect::IsSelObject(int hobj) const
{
    hobj = ResolveHandle(hobj);
    return std::find(FSelObjects.begin(), FSelObjects.end(), hobj) != FSelObjects.end();
}

void TKestrixVect::AddSelObject(int hobj)
{
    if (IsSelObject(hobj) || hobj == kxhTemplate || !GetObj(hobj))
        return;
    AddSelObjectEx(hobj);
    Update();
}

void TKestrixVect::AddSelObjectEx(int hobj)
{
    if (hobj == kxhTemplate || !GetObj(hobj))
        return;
    AddSelObjectNS(hobj);
    if (OnSelectObject)
        OnSelectObject(this);
}

void TKestrixVect::AddSelObjectNS(int hobj)
{
    hobj = ResolveHandle(hobj);
    if (hobj < 0)
        return;
    TKXVObject* o = GetObj(hobj);
    if (!o || !(o->Style & kxvsSelectable) || IsSelObject(hobj))
        return;
    FSelObjects.push_back(hobj);
}

void TKestrixVect::UnSelObject(int hobj)
{
    auto it = std::find(FSelObjects.begin(), FSelObjects.end(), hobj);
    if (it == FSelObjects.end())
        return;
    FSelObjects.erase(it);
    if (OnSelectObject)
        OnSelectObject(this);
}

void TKestrixVect::UnSelAllObjectsNU()
{
    FSelObjects.clear();
    if (OnSelectObject)
        OnSelectObject(this);
}

void TKestrixVect::UnSelAllObjects()
{
    UnSelAllObjectsNU();
    Update();
}

void TKestrixVect::SelAllObjects()
{
    UnSelAllObjects();
    for (int h : FObjOrder) {
        TKXVObject* o = GetObj(h);
        if (!o || !(o->Style & kxvsSelectable))
            continue;
        auto in = [](int32_t v) { return v >= 0 && v <= 1000000; };
        if (in(o->x1) && in(o->y1) && in(o->x2) && in(o->y2))
            AddSelObjectNS(h);
    }
    if (OnSelectObject)
        OnSelectObject(this);
    Update();
}

// ---------------------------------------------------------------------------
// Per-object properties

void TKestrixVect::RepaintUnlessTemplate(int hobj)
{
    if (hobj != kxhTemplate)
        Update();
}

#define KX_PLAIN_PROPERTY(Name, Type, Field)                                                                     \
    Type TKestrixVect::GetObj##Name(int hobj)                                                                    \
    {                                                                                                            \
        TKXVObject* o = GetObj(hobj);                                                                            \
        return o ? o->Field : Type{};                                                                            \
    }                                                                                                            \
    void TKestrixVect::SetObj##Name(int hobj, Type Value)                                                        \
    {                                                                                                            \
        TKXVObject* o = GetObj(hobj);                                                                            \
        if (!o)                                                                                                  \
            return;                                                                                              \
        o->Field = Value;                                                                                        \
        RepaintUnlessTemplate(hobj);                                                                             \
    }

KX_PLAIN_PROPERTY(PenColor, TColor, PenColor)
KX_PLAIN_PROPERTY(PenStyle, TPenStyle, PenStyle)
KX_PLAIN_PROPERTY(PenWidth, int, PenWidth)
KX_PLAIN_PROPERTY(BrushColor, TColor, BrushColor)
KX_PLAIN_PROPERTY(BrushStyle, TBrushStyle, BrushStyle)
KX_PLAIN_PROPERTY(BoxHighLight, bool, BoxHighLight)
KX_PLAIN_PROPERTY(Transparency, int, Transparency)
KX_PLAIN_PROPERTY(ID, int, ID)
KX_PLAIN_PROPERTY(BeginShape, TKXShape, BeginShape)
KX_PLAIN_PROPERTY(EndShape, TKXShape, EndShape)
KX_PLAIN_PROPERTY(ShapeWidth, int, ShapeWidth)
KX_PLAIN_PROPERTY(ShapeHeight, int, ShapeHeight)
KX_PLAIN_PROPERTY(LabelBrushColor, TColor, LabelBrushColor)
KX_PLAIN_PROPERTY(LabelBrushStyle, TBrushStyle, LabelBrushStyle)
KX_PLAIN_PROPERTY(LabelPos, TKXLabelPos, LabelPos)
KX_PLAIN_PROPERTY(RulerUnit, TKXUnits, RulerUnit)
KX_PLAIN_PROPERTY(RulerType, TKXVRulerType, RulerType)
KX_PLAIN_PROPERTY(PolylineClosed, bool, PolylineClosed)
KX_PLAIN_PROPERTY(BitmapBorder, bool, BitmapBorder)
KX_PLAIN_PROPERTY(FontLocked, bool, FontLocked)
KX_PLAIN_PROPERTY(TextAlign, TKXAlignment, TextAlign)
KX_PLAIN_PROPERTY(TextAutoSize, bool, TextAutoSize)
KX_PLAIN_PROPERTY(TextEditable, bool, TextEditable)
KX_PLAIN_PROPERTY(MemoBorderColor, TColor, MemoBorderColor)
KX_PLAIN_PROPERTY(MemoBorderStyle, TPenStyle, MemoBorderStyle)
KX_PLAIN_PROPERTY(MemoHasBitmap, bool, MemoHasBitmap)
KX_PLAIN_PROPERTY(MemoLineSpace, int, MemoLineSpace)
KX_PLAIN_PROPERTY(MemoMarginLeft, double, MemoMarginLeft)
KX_PLAIN_PROPERTY(MemoMarginTop, double, MemoMarginTop)
KX_PLAIN_PROPERTY(MemoMarginRight, double, MemoMarginRight)
KX_PLAIN_PROPERTY(MemoMarginBottom, double, MemoMarginBottom)
KX_PLAIN_PROPERTY(ArcStartingAngle, double, ArcStartingAngle)
KX_PLAIN_PROPERTY(ArcEndingAngle, double, ArcEndingAngle)

#undef KX_PLAIN_PROPERTY

void* TKestrixVect::GetObjUserData(int hobj)
{
    TKXVObject* o = GetObj(hobj);
    return o ? o->UserData : nullptr;
}

void TKestrixVect::SetObjUserData(int hobj, void* Value)
{
    TKXVObject* o = GetObj(hobj);
    if (!o)
        return;
    // An owned block that is replaced would otherwise be lost.
    if (o->UserDataLength > 0 && o->UserData && o->UserData != Value) {
        std::free(o->UserData);
        o->UserDataLength = 0;
    }
    o->UserData = Value;
    RepaintUnlessTemplate(hobj);
}

int TKestrixVect::GetObjUserDataLength(int hobj)
{
    TKXVObject* o = GetObj(hobj);
    return o ? o->UserDataLength : 0;
}

void TKestrixVect::SetObjUserDataLength(int hobj, int Value)
{
    TKXVObject* o = GetObj(hobj);
    if (!o)
        return;
    o->UserDataLength = Value;
    RepaintUnlessTemplate(hobj);
}

TKXVObjectKind TKestrixVect::GetObjKind(int hobj)
{
    TKXVObject* o = GetObj(hobj);
    return o ? o->Kind : kxkNONE;
}

void TKestrixVect::SetObjKind(int hobj, TKXVObjectKind Value)
{
    TKXVObject* o = GetObj(hobj);
    if (!o)
        return;
    o->Kind = Value;
    switch (Value) {
    case kxkTEXT:
    case kxkLINELABEL:
    case kxkRULER:
    case kxkANGLE:
    case kxkMEMO:
        if (!o->Font)
            o->Font = FTemplate.Font;
        break;
    default:
        break;
    }
    RepaintUnlessTemplate(hobj);
}

TRect TKestrixVect::GetObjRect(int hobj)
{
    TKXVObject* o = GetObj(hobj);
    return o ? TRect{o->x1, o->y1, o->x2, o->y2} : TRect{0, 0, 0, 0};
}

void TKestrixVect::SetObjRect(int hobj, const TRect& Value)
{
    TKXVObject* o = GetObj(hobj);
    if (!o)
        return;
    o->x1 = Value.Left;
    o->y1 = Value.Top;
    o->x2 = Value.Right;
    o->y2 = Value.Bottom;
    RepaintUnlessTemplate(hobj);
}

int TKestrixVect::GetObjLeft(int hobj)
{
    TKXVObject* o = GetObj(hobj);
    return o ? o->x1 : 0;
}

void TKestrixVect::SetObjLeft(int hobj, int Value)
{
    TKXVObject* o = GetObj(hobj);
    if (!o)
        return;
    o->x2 = ClampI32(static_cast<int64_t>(o->x2) + Value - o->x1);
    o->x1 = Value;
    RepaintUnlessTemplate(hobj);
}

int TKestrixVect::GetObjTop(int hobj)
{
    TKXVObject* o = GetObj(hobj);
    return o ? o->y1 : 0;
}

void TKestrixVect::SetObjTop(int hobj, int Value)
{
    TKXVObject* o = GetObj(hobj);
    if (!o)
        return;
    o->y2 = ClampI32(static_cast<int64_t>(o->y2) + Value - o->y1);
    o->y1 = Value;
    RepaintUnlessTemplate(hobj);
}

int TKestrixVect::GetObjWidth(int hobj)
{
    TKXVObject* o = GetObj(hobj);
    return o ? ClampI32(static_cast<int64_t>(o->x2) - o->x1 + 1) : 0;
}

void TKestrixVect::SetObjWidth(int hobj, int Value)
{
    TKXVObject* o = GetObj(hobj);
    if (!o)
        return;
    o->x2 = ClampI32(static_cast<int64_t>(o->x1) + Value - 1);
    RepaintUnlessTemplate(hobj);
}

int TKestrixVect::GetObjHeight(int hobj)
{
    TKXVObject* o = GetObj(hobj);
    return o ? ClampI32(static_cast<int64_t>(o->y2) - o->y1 + 1) : 0;
}

void TKestrixVect::SetObjHeight(int hobj, int Value)
{
    TKXVObject* o = GetObj(hobj);
    if (!o)
        return;
    o->y2 = ClampI32(static_cast<int64_t>(o->y1) + Value - 1);
    RepaintUnlessTemplate(hobj);
}

int TKestrixVect::GetObjMemoFixedHeight(int hobj)
{
    TKXVObject* o = GetObj(hobj);
    return o ? o->MemoFixedHeight : 0;
}

void TKestrixVect::SetObjMemoFixedHeight(int hobj, int Value)
{
    if (TKXVObject* o = GetObj(hobj))
        o->MemoFixedHeight = Value;
}

TKXVStyle TKestrixVect::GetObjStyle(int hobj)
{
    TKXVObject* o = GetObj(hobj);
    return o ? o->Style : 0;
}

void TKestrixVect::SetObjStyle(int hobj, TKXVStyle Value)
{
    TKXVObject* o = GetObj(hobj);
    if (!o)
        return;
    if (!(Value & kxvsSelectable))
        UnSelObject(ResolveHandle(hobj));
    o->Style = Value;
    RepaintUnlessTemplate(hobj);
}

TKXVSoftShadow* TKestrixVect::GetObjSoftShadow(int hobj)
{
    TKXVObject* o = GetObj(hobj);
    return o ? &o->SoftShadow : nullptr;
}

std::string TKestrixVect::GetObjText(int hobj)
{
    TKXVObject* o = GetObj(hobj);
    return o ? o->Text : std::string();
}

void TKestrixVect::SetObjText(int hobj, const std::string& Value)
{
    TKXVObject* o = GetObj(hobj);
    if (!o)
        return;
    o->MemoCharIndex.clear();
    o->MemoCharFormats.clear();
    std::string t = UpToZero(Value);
    t.erase(std::remove(t.begin(), t.end(), '\r'), t.end());
    o->Text = std::move(t);
    RepaintUnlessTemplate(hobj);
}

std::string TKestrixVect::GetObjName(int hobj)
{
    TKXVObject* o = GetObj(hobj);
    return o ? o->Name : std::string();
}

void TKestrixVect::SetObjName(int hobj, const std::string& Value)
{
    TKXVObject* o = GetObj(hobj);
    if (!o)
        return;
    o->Name = UpToZero(Value);
    RepaintUnlessTemplate(hobj);
}

void TKestrixVect::SetObjFont(int hobj, TFont* Value)
{
    TKXVObject* o = GetObj(hobj);
    if (!o || !Value)
        return;
    // The whole record is the font's: a font has no angle, so a turned text stands
    // upright again.
    o->Font = LogFontOf(*Value);
    o->PenColor = Value->GetColor();
    RepaintUnlessTemplate(hobj);
}

std::string TKestrixVect::GetObjFontName(int hobj)
{
    TKXVObject* o = GetObj(hobj);
    if (!o || !o->Font)
        return std::string();
    const char* n = o->Font->lfFaceName;
    return std::string(n, strnlen(n, sizeof(o->Font->lfFaceName)));
}

void TKestrixVect::SetObjFontName(int hobj, const std::string& Value)
{
    TKXVObject* o = GetObj(hobj);
    if (!o || !o->Font)
        return;
    std::memset(o->Font->lfFaceName, 0, sizeof(o->Font->lfFaceName));
    std::strncpy(o->Font->lfFaceName, Value.c_str(), 31);
    RepaintUnlessTemplate(hobj);
}

int TKestrixVect::GetObjFontHeight(int hobj)
{
    TKXVObject* o = GetObj(hobj);
    return o && o->Font ? o->Font->lfHeight : 0;
}

void TKestrixVect::SetObjFontHeight(int hobj, int Value)
{
    TKXVObject* o = GetObj(hobj);
    if (!o || !o->Font)
        return;
    o->Font->lfHeight = Value;
    RepaintUnlessTemplate(hobj);
}

Kxcoreutils::TFontStyles TKestrixVect::GetObjFontStyles(int hobj)
{
    TKXVObject* o = GetObj(hobj);
    if (!o || !o->Font)
        return 0;
    Kxcoreutils::TFontStyles s = 0;
    if (o->Font->lfWeight >= 700)
        s |= Kxcoreutils::fsBold;
    if (o->Font->lfItalic)
        s |= Kxcoreutils::fsItalic;
    if (o->Font->lfUnderline)
        s |= Kxcoreutils::fsUnderline;
    if (o->Font->lfStrikeOut)
        s |= Kxcoreutils::fsStrikeOut;
    return s;
}

void TKestrixVect::SetObjFontStyles(int hobj, Kxcoreutils::TFontStyles Value)
{
    TKXVObject* o = GetObj(hobj);
    if (!o || !o->Font)
        return;
    o->Font->lfWeight = (Value & Kxcoreutils::fsBold) ? 700 : 400;
    o->Font->lfItalic = (Value & Kxcoreutils::fsItalic) ? 1 : 0;
    o->Font->lfUnderline = (Value & Kxcoreutils::fsUnderline) ? 1 : 0;
    o->Font->lfStrikeOut = (Value & Kxcoreutils::fsStrikeOut) ? 1 : 0;
    RepaintUnlessTemplate(hobj);
}

double TKestrixVect::GetObjFontAngle(int hobj)
{
    TKXVObject* o = GetObj(hobj);
    return o && o->Font ? o->Font->lfEscapement / 10.0 : 0;
}

void TKestrixVect::SetObjFontAngle(int hobj, double Value)
{
    TKXVObject* o = GetObj(hobj);
    if (!o || !o->Font)
        return;
    o->Font->lfEscapement = TruncI32(Value * 10);
    RepaintUnlessTemplate(hobj);
}

double TKestrixVect::GetObjTextCurveCharRot(int hobj)
{
    TKXVObject* o = GetObj(hobj);
    return o ? o->CurveCharRotation / 10.0 : 0;
}

void TKestrixVect::SetObjTextCurveCharRot(int hobj, double Value)
{
    TKXVObject* o = GetObj(hobj);
    if (!o)
        return;
    o->CurveCharRotation = TruncI32(Value * 10);
    RepaintUnlessTemplate(hobj);
}

TKXBitmap* TKestrixVect::GetObjBitmap(int hobj)
{
    TKXVObject* o = GetObj(hobj);
    return o ? GetBitmap(o->BitmapIndex) : nullptr;
}

void TKestrixVect::SetObjBitmap(int hobj, TKXBitmap* Value)
{
    if (!GetObj(hobj))
        return;
    SetObjBitmapNU(hobj, Value);
    RepaintUnlessTemplate(hobj);
}

TKXBitmap* TKestrixVect::GetObjBitmapAlpha(int hobj)
{
    TKXVObject* o = GetObj(hobj);
    return o ? GetBitmapAlpha(o->BitmapIndex) : nullptr;
}

void TKestrixVect::SetObjBitmapAlpha(int hobj, TKXBitmap* Value)
{
    TKXVObject* o = GetObj(hobj);
    if (!o || !Value)
        return;
    TKXBitmap* img = GetBitmap(o->BitmapIndex);
    if (!img)
        return;
    // An alpha layer of another size would be read outside its rows when drawn.
    if (Value->GetWidth() != img->GetWidth() || Value->GetHeight() != img->GetHeight())
        return;
    TKXVBitmap& entry = FBitmaps[static_cast<size_t>(o->BitmapIndex)];
    if (entry.RefCount > 1) {
        // Shared with other objects: this object gets its own copy first.
        std::unique_ptr<TKXBitmap> own = CopyImage(img);
        --entry.RefCount;
        const int idx = AllocBitmap();
        FBitmaps[static_cast<size_t>(idx)] = TKXVBitmap{std::move(own), 1};
        o->BitmapIndex = idx;
        img = FBitmaps[static_cast<size_t>(idx)].Bitmap.get();
    }
    if (Value != img->GetAlphaChannel())
        img->GetAlphaChannel()->Assign(Value);
    RepaintUnlessTemplate(hobj);
}

void TKestrixVect::CalcZxZyPolyline(const TKXVObject* Obj, double& zx, double& zy) const
{
    const int64_t bw = static_cast<int64_t>(Obj->PolyRefBox[2]) - Obj->PolyRefBox[0];
    const int64_t bh = static_cast<int64_t>(Obj->PolyRefBox[3]) - Obj->PolyRefBox[1];
    zx = bw == 0 ? 1.0 : static_cast<double>(static_cast<int64_t>(Obj->x2) - Obj->x1) / static_cast<double>(bw);
    zy = bh == 0 ? 1.0 : static_cast<double>(static_cast<int64_t>(Obj->y2) - Obj->y1) / static_cast<double>(bh);
}

TPoint TKestrixVect::GetObjPolylinePoints(int hobj, int Index)
{
    TKXVObject* o = GetObj(hobj);
    if (!o || Index < 0 || Index >= o->GetPolyPointsCount())
        return TPoint{0, 0};
    double zx, zy;
    CalcZxZyPolyline(o, zx, zy);
    const TPoint p = o->PolyPoints[static_cast<size_t>(Index)];
    const double fx = std::nearbyint(static_cast<double>(static_cast<int64_t>(p.X) - o->PolyRefBox[0]) * zx);
    const double fy = std::nearbyint(static_cast<double>(static_cast<int64_t>(p.Y) - o->PolyRefBox[1]) * zy);
    return TPoint{ClampI32(static_cast<int64_t>(TruncI32(fx)) + o->x1),
                  ClampI32(static_cast<int64_t>(TruncI32(fy)) + o->y1)};
}

void TKestrixVect::SetObjPolylinePoints(int hobj, const std::vector<TPoint>& Points)
{
    TKXVObject* o = GetObj(hobj);
    if (!o)
        return;
    o->PolyPoints.clear();
    o->x1 = 1000000;
    o->y1 = 1000000;
    o->x2 = -1000000;
    o->y2 = -1000000;
    for (const TPoint& p : Points)
        AddPolyLinePoint(hobj, p.X, p.Y);
    RepaintUnlessTemplate(hobj);
}

int TKestrixVect::GetObjPolylinePointsCount(int hobj)
{
    TKXVObject* o = GetObj(hobj);
    return o ? o->GetPolyPointsCount() : 0;
}

void TKestrixVect::AddPolyLinePoint(int hobj, int X, int Y)
{
    TKXVObject* o = GetObj(hobj);
    if (!o)
        return;
    if (!o->PolyPoints.empty() && o->PolyPoints.back() == TPoint{X, Y})
        return;
    o->PolyPoints.push_back(TPoint{X, Y});
    o->x1 = std::min(o->x1, X);
    o->y1 = std::min(o->y1, Y);
    o->x2 = std::max(o->x2, X);
    o->y2 = std::max(o->y2, Y);
    o->PolyRefBox[0] = o->x1;
    o->PolyRefBox[1] = o->y1;
    o->PolyRefBox[2] = o->x2;
    o->PolyRefBox[3] = o->y2;
}

// ---------------------------------------------------------------------------
// Images of objects

void TKestrixVect::SetObjBitmapICO(int hobj, int IconId, int Width, int Height)
{
    if (!GetObj(hobj) || Width <= 0 || Height <= 0 || Width > 4096 || Height > 4096)
        return;
    TKXBitmap bmp(Width, Height, kx24RGB);
    for (int y = 0; y < Height; ++y)
        std::memset(bmp.GetScanLine(y), 0, static_cast<size_t>(RowBytes(&bmp)));
    QStyle::StandardPixmap sp;
    bool known = true;
    switch (IconId) {
    case 32512: sp = QStyle::SP_DesktopIcon; break;              // IDI_APPLICATION
    case 32513: sp = QStyle::SP_MessageBoxCritical; break;       // IDI_HAND
    case 32514: sp = QStyle::SP_MessageBoxQuestion; break;       // IDI_QUESTION
    case 32515: sp = QStyle::SP_MessageBoxWarning; break;        // IDI_EXCLAMATION
    case 32516: sp = QStyle::SP_MessageBoxInformation; break;    // IDI_ASTERISK
    case 32517: sp = QStyle::SP_DesktopIcon; break;              // IDI_WINLOGO
    default: known = false; sp = QStyle::SP_CustomBase; break;
    }
    if (known && QApplication::instance() && qobject_cast<QApplication*>(QApplication::instance())) {
        QImage img(Width, Height, QImage::Format_BGR888);
        img.fill(Qt::black);
        const QIcon icon = QApplication::style()->standardIcon(sp);
        if (!icon.isNull()) {
            QPainter p(&img);
            icon.paint(&p, QRect(0, 0, Width, Height));
        }
        for (int y = 0; y < Height; ++y)
            std::memcpy(bmp.GetScanLine(y), img.constScanLine(y), static_cast<size_t>(Width) * 3);
    }
    SetObjBitmapNU(hobj, &bmp);
}

bool TKestrixVect::SetObjBitmapFromFile(int hobj, const std::string& FileName)
{
    if (!GetObj(hobj))
        return false;
    TKXBitmap bmp;
    if (!Kxcoreutils::KXLoadImageFromFile(FileName, &bmp) || bmp.IsEmpty())
        return false;
    SetObjBitmapNU(hobj, &bmp);
    return true;
}

void TKestrixVect::ObjSetTBitmap(int hobj, TBitmap* Bitmap)
{
    if (!Bitmap)
        return;
    TKXBitmap bmp;
    bmp.CopyFromTBitmap(Bitmap);
    SetObjBitmap(hobj, &bmp);
}

// ---------------------------------------------------------------------------
// Image pool

int TKestrixVect::AllocBitmap()
{
    for (size_t i = 0; i < FBitmaps.size(); ++i)
        if (!FBitmaps[i].Bitmap)
            return static_cast<int>(i);
    FBitmaps.emplace_back();
    return static_cast<int>(FBitmaps.size()) - 1;
}

void TKestrixVect::FreeBitmap(int Index)
{
    if (Index < 0 || Index >= static_cast<int>(FBitmaps.size()))
        return;
    TKXVBitmap& e = FBitmaps[static_cast<size_t>(Index)];
    if (e.RefCount == 1) {
        e.Bitmap.reset();
        e.RefCount = 0;
    } else if (e.RefCount > 1) {
        --e.RefCount;
    }
}

int TKestrixVect::FindBitmap(TKXBitmap* Bitmap)
{
    if (!Bitmap)
        return -1;
    for (int i = static_cast<int>(FBitmaps.size()) - 1; i >= 0; --i)
        if (FBitmaps[static_cast<size_t>(i)].Bitmap && SameImage(FBitmaps[static_cast<size_t>(i)].Bitmap.get(), Bitmap))
            return i;
    return -1;
}

int TKestrixVect::GetBitmapRefCount(int Index) const
{
    if (Index < 0 || Index >= static_cast<int>(FBitmaps.size()) || !FBitmaps[static_cast<size_t>(Index)].Bitmap)
        return 0;
    return FBitmaps[static_cast<size_t>(Index)].RefCount;
}

void TKestrixVect::SetObjBitmapNU(int hobj, TKXBitmap* Bitmap)
{
    TKXVObject* o = GetObj(hobj);
    if (!o)
        return;
    // Bitmap may be a pool image (even the object's own): work from a copy of it then,
    // since releasing the object's entry may free it.
    std::unique_ptr<TKXBitmap> source;
    if (Bitmap)
        for (auto& e : FBitmaps)
            if (e.Bitmap.get() == Bitmap) {
                source = CopyImage(Bitmap);
                Bitmap = source.get();
                break;
            }
    FreeBitmap(o->BitmapIndex);
    o->BitmapIndex = -1;
    if (!Bitmap)
        return;
    if (FShareBitmaps) {
        const int i = FindBitmap(Bitmap);
        if (i >= 0) {
            ++FBitmaps[static_cast<size_t>(i)].RefCount;
            o->BitmapIndex = i;
            return;
        }
    }
    std::unique_ptr<TKXBitmap> copy = source ? std::move(source) : CopyImage(Bitmap);
    const int i = AllocBitmap();
    FBitmaps[static_cast<size_t>(i)] = TKXVBitmap{std::move(copy), 1};
    o->BitmapIndex = i;
}

void TKestrixVect::SetObjBitmapIdxNU(int hobj, int Index)
{
    TKXVObject* o = GetObj(hobj);
    if (!o)
        return;
    const int old = o->BitmapIndex;
    if (Index < 0) {
        FreeBitmap(old);
        o->BitmapIndex = Index;
        return;
    }
    TKXBitmap* img = GetBitmap(Index);
    if (!img) {
        // Not an entry holding an image: the object gets none.
        FreeBitmap(old);
        o->BitmapIndex = -1;
        return;
    }
    // Take the new reference before the old one goes, which may be the same entry.
    if (FShareBitmaps) {
        ++FBitmaps[static_cast<size_t>(Index)].RefCount;
        FreeBitmap(old);
        o->BitmapIndex = Index;
    } else {
        std::unique_ptr<TKXBitmap> copy = CopyImage(img);
        FreeBitmap(old);
        const int i = AllocBitmap();
        FBitmaps[static_cast<size_t>(i)] = TKXVBitmap{std::move(copy), 1};
        o->BitmapIndex = i;
    }
}

TKXBitmap* TKestrixVect::GetBitmap(int Index)
{
    if (Index < 0 || Index >= static_cast<int>(FBitmaps.size()))
        return nullptr;
    return FBitmaps[static_cast<size_t>(Index)].Bitmap.get();
}

TKXBitmap* TKestrixVect::GetBitmapAlpha(int Index)
{
    TKXBitmap* b = GetBitmap(Index);
    return b ? b->GetAlphaChannel() : nullptr;
}

void TKestrixVect::PackBMP()
{
    std::vector<int> remap(FBitmaps.size(), -1);
    std::vector<TKXVBitmap> packed;
    for (size_t i = 0; i < FBitmaps.size(); ++i)
        if (FBitmaps[i].Bitmap) {
            remap[i] = static_cast<int>(packed.size());
            packed.push_back(std::move(FBitmaps[i]));
        }
    FBitmaps = std::move(packed);
    auto renumber = [&](TKXVObject& o) {
        if (o.BitmapIndex >= 0)
            o.BitmapIndex = o.BitmapIndex < static_cast<int>(remap.size()) ? remap[static_cast<size_t>(o.BitmapIndex)] : -1;
    };
    renumber(FTemplate);
    for (int h : FObjOrder)
        if (TKXVObject* o = GetObj(h))
            renumber(*o);
}

// ---------------------------------------------------------------------------
// Copies between views

int TKestrixVect::CopyObjectTo(int hobj, TKestrixVect* Dest)
{
    TKXVObject* o = GetObj(hobj);
    if (!o || !Dest)
        return kxhNone;
    TKXVObject rec = *o;
    rec.UserData = nullptr;
    rec.UserDataLength = 0;
    int entry = -1;
    if (HasPoolImage(*o)) {
        rec.BitmapIndex = -1;
        if (TKXBitmap* img = GetBitmap(o->BitmapIndex)) {
            // A new entry of Dest's pool holds a copy; the new object is its only user.
            entry = Dest->AllocBitmap();
            Dest->FBitmaps[static_cast<size_t>(entry)] = TKXVBitmap{CopyImage(img), 0};
            rec.BitmapIndex = entry;
        }
    }
    const int h = Dest->AddVObject(rec);
    if (entry >= 0 && Dest->FBitmaps[static_cast<size_t>(entry)].RefCount == 0) {
        // Dest does not share images and made its own copy: drop the staging entry.
        Dest->FBitmaps[static_cast<size_t>(entry)].Bitmap.reset();
    }
    Dest->Update();
    return h;
}

void TKestrixVect::CopyAllObjectsTo(TKestrixVect* Dest)
{
    if (!Dest || Dest == this)
        return;
    const std::vector<int> order = FObjOrder;
    for (int h : order)
        CopyObjectTo(h, Dest);
    Dest->Update();
}

void TKestrixVect::CopySelectedObjectsTo(TKestrixVect* Dest)
{
    if (!Dest || Dest == this)
        return;
    const std::vector<int> sel = FSelObjects;
    for (int h : sel)
        CopyObjectTo(h, Dest);
    Dest->Update();
}
