// make_samples: draws the two start images of Lineshift, "1.jpg" (a round face) and
// "2.jpg" (a long face), and their line files "1.jpg.kxv" and "2.jpg.kxv".
//
// Both faces come from one parametric model, and the lines are taken from the same
// parameters as the drawing, so line i of one file marks the same feature as line i of the
// other (eye corners, brows, nose, mouth and the face outline).
//
// Usage: make_samples [output folder]   (default: the current folder)
#include <QApplication>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <numbers>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "core/bitmap.h"
#include "io/kestrixio.h"
#include "lib/start.h"
#include "platform/canvas.h"
#include "platform/color.h"
#include "view/kestrixvect.h"

namespace {

constexpr int kSize = 400;

constexpr TColor Rgb(int R, int G, int B) { return static_cast<TColor>(R | (G << 8) | (B << 16)); }

// A face: the head ellipse and the features, in image pixels, and its colours.
struct TFace {
    double Cx, Cy, Rx, Ry;          // head ellipse
    double EyeY, EyeDx, EyeW, EyeH;  // eye centres at Cx -/+ EyeDx; half width and height
    double BrowY, BrowW, BrowTilt;   // brow centre height, half length, outer end drop
    double NoseTopY, NoseTipY, NoseW;
    double MouthY, MouthW, MouthSmile;  // corners at MouthY - MouthSmile, centre at MouthY
    double NeckW;
    TColor Background, Skin, SkinShade, Hair, Iris, Lips, Shirt, Cheek;
    bool LongHair;
};

// The round face: light skin, dark brown hair, blue eyes, on sky blue.
const TFace kRound = {
    200, 200, 132, 138,       //
    178, 52, 25, 13,          //
    146, 30, 6,               //
    184, 238, 22,             //
    282, 48, 10,              //
    48,                       //
    Rgb(150, 196, 232), Rgb(246, 204, 168), Rgb(206, 150, 116), Rgb(84, 50, 30),
    Rgb(50, 110, 190), Rgb(200, 50, 60), Rgb(60, 90, 160), Rgb(244, 160, 150),
    false,
};

// The long face: tanned skin, black long hair, green eyes, on pale olive.
const TFace kLong = {
    200, 196, 92, 168,        //
    160, 38, 20, 10,          //
    128, 24, 2,               //
    166, 238, 17,             //
    292, 32, 4,               //
    34,                       //
    Rgb(214, 222, 168), Rgb(196, 140, 100), Rgb(150, 96, 64), Rgb(28, 24, 26),
    Rgb(40, 130, 70), Rgb(150, 40, 50), Rgb(150, 40, 40), Rgb(210, 120, 100),
    true,
};

int R(double v) { return static_cast<int>(std::lround(v)); }

// The point of the head outline at Degrees (0 = right, 90 = top).
TPoint Outline(const TFace& F, double Degrees)
{
    const double t = Degrees * std::numbers::pi / 180.0;
    return {R(F.Cx + F.Rx * std::cos(t)), R(F.Cy - F.Ry * std::sin(t))};
}

// The mouth curve from the left corner (s = 0) to the right corner (s = 1); Lift raises
// the middle of the curve (a lip edge).
TPoint MouthPoint(const TFace& F, double s, double Lift)
{
    const double x = F.Cx - F.MouthW + 2 * F.MouthW * s;
    const double u = 2 * s - 1;
    const double y = F.MouthY - F.MouthSmile * u * u - Lift * (1 - u * u);
    return {R(x), R(y)};
}

struct TLine {
    TPoint A, B;
};

// The line pairs of a face, in a fixed order shared by every face.
std::vector<TLine> FaceLines(const TFace& F)
{
    std::vector<TLine> l;
    // Eyes: outer corner to inner corner.
    l.push_back({{R(F.Cx - F.EyeDx - F.EyeW), R(F.EyeY)}, {R(F.Cx - F.EyeDx + F.EyeW), R(F.EyeY)}});
    l.push_back({{R(F.Cx + F.EyeDx + F.EyeW), R(F.EyeY)}, {R(F.Cx + F.EyeDx - F.EyeW), R(F.EyeY)}});
    // Brows: outer end to inner end.
    l.push_back({{R(F.Cx - F.EyeDx - F.BrowW), R(F.BrowY + F.BrowTilt)}, {R(F.Cx - F.EyeDx + F.BrowW), R(F.BrowY)}});
    l.push_back({{R(F.Cx + F.EyeDx + F.BrowW), R(F.BrowY + F.BrowTilt)}, {R(F.Cx + F.EyeDx - F.BrowW), R(F.BrowY)}});
    // Nose: the bridge down to the tip, and the base between the wings.
    l.push_back({{R(F.Cx), R(F.NoseTopY)}, {R(F.Cx), R(F.NoseTipY)}});
    l.push_back({{R(F.Cx - F.NoseW), R(F.NoseTipY - 4)}, {R(F.Cx + F.NoseW), R(F.NoseTipY - 4)}});
    // Mouth: left corner to the middle, the middle to the right corner.
    l.push_back({MouthPoint(F, 0, 0), MouthPoint(F, 0.5, 0)});
    l.push_back({MouthPoint(F, 0.5, 0), MouthPoint(F, 1, 0)});
    // Head outline, anticlockwise from the top right.
    const double ring[] = {60, 120, 165, 215, 270, 325, 15, 60};
    for (int i = 0; i + 1 < static_cast<int>(std::size(ring)); ++i)
        l.push_back({Outline(F, ring[i]), Outline(F, ring[i + 1])});
    return l;
}

void Ellipse(TCanvas* C, double Cx, double Cy, double Rx, double Ry)
{
    C->Ellipse(R(Cx - Rx), R(Cy - Ry), R(Cx + Rx) + 1, R(Cy + Ry) + 1);
}

void SetTools(TCanvas* C, TColor Pen, int PenWidth, TColor Brush)
{
    C->GetPen()->SetColor(Pen);
    C->GetPen()->SetWidth(PenWidth);
    C->GetPen()->SetStyle(psSolid);
    C->GetBrush()->SetColor(Brush);
    C->GetBrush()->SetStyle(bsSolid);
}

void DrawEye(TCanvas* C, const TFace& F, double Ex)
{
    // An almond: upper and lower lid arcs between the corners.
    std::vector<TPoint> eye;
    for (int i = 0; i <= 24; ++i) {
        const double u = -1 + i / 12.0;
        eye.push_back({R(Ex + F.EyeW * u), R(F.EyeY - F.EyeH * (1 - u * u))});
    }
    for (int i = 23; i >= 1; --i) {
        const double u = -1 + i / 12.0;
        eye.push_back({R(Ex + F.EyeW * u), R(F.EyeY + 0.7 * F.EyeH * (1 - u * u))});
    }
    SetTools(C, F.SkinShade, 2, clWhite);
    C->Polygon(eye);
    const double ir = F.EyeH * 0.85;
    SetTools(C, F.Iris, 1, F.Iris);
    Ellipse(C, Ex, F.EyeY - 1, ir, ir);
    SetTools(C, clBlack, 1, clBlack);
    Ellipse(C, Ex, F.EyeY - 1, ir * 0.45, ir * 0.45);
    SetTools(C, clWhite, 1, clWhite);
    Ellipse(C, Ex + ir * 0.35, F.EyeY - 1 - ir * 0.35, 1.5, 1.5);
}

void DrawFace(TCanvas* C, const TFace& F)
{
    SetTools(C, F.Background, 1, F.Background);
    C->FillRect(Rect(0, 0, kSize, kSize));

    // Long hair falls behind the shoulders.
    if (F.LongHair) {
        SetTools(C, F.Hair, 1, F.Hair);
        Ellipse(C, F.Cx, F.Cy + F.Ry * 0.05, F.Rx + 28, F.Ry * 0.88);
    }
    // Shoulders and neck.
    SetTools(C, F.Shirt, 1, F.Shirt);
    Ellipse(C, F.Cx, kSize + 40, 190, 95);
    SetTools(C, F.SkinShade, 1, F.Skin);
    C->Rectangle(R(F.Cx - F.NeckW), R(F.Cy + F.Ry * 0.5), R(F.Cx + F.NeckW), R(kSize - 45));
    // Hair cap behind the head.
    SetTools(C, F.Hair, 1, F.Hair);
    Ellipse(C, F.Cx, F.Cy - F.Ry * 0.2, F.Rx + 14, F.Ry * 0.85 + 6);
    // Ears.
    SetTools(C, F.SkinShade, 2, F.Skin);
    const double earY = (F.EyeY + F.NoseTipY) / 2;
    const double earX = F.Rx * std::sqrt(std::max(0.0, 1 - std::pow((earY - F.Cy) / F.Ry, 2)));
    Ellipse(C, F.Cx - earX, earY, 14, 26);
    Ellipse(C, F.Cx + earX, earY, 14, 26);
    // Head.
    SetTools(C, F.SkinShade, 2, F.Skin);
    Ellipse(C, F.Cx, F.Cy, F.Rx, F.Ry);
    // Fringe over the forehead, down to a little above the brows; its wide pen covers the
    // head's outline under it.
    SetTools(C, F.Hair, 4, F.Hair);
    std::vector<TPoint> fringe;
    for (int d = 180; d >= 0; d -= 10)
        fringe.push_back(Outline(F, d < 90 ? std::max(d, 25) : std::min(d, 155)));
    fringe.front() = Outline(F, 155);
    fringe.back() = Outline(F, 25);
    const double fy = F.BrowY - (F.BrowY - (F.Cy - F.Ry)) * 0.45;
    fringe.push_back({R(F.Cx + F.Rx * 0.55), R(fy)});
    fringe.push_back({R(F.Cx), R(fy + 8)});
    fringe.push_back({R(F.Cx - F.Rx * 0.55), R(fy)});
    C->Polygon(fringe);
    // Cheeks.
    SetTools(C, F.Cheek, 1, F.Cheek);
    Ellipse(C, F.Cx - F.EyeDx - 8, F.NoseTipY + 2, 15, 9);
    Ellipse(C, F.Cx + F.EyeDx + 8, F.NoseTipY + 2, 15, 9);

    // Eyes and brows.
    DrawEye(C, F, F.Cx - F.EyeDx);
    DrawEye(C, F, F.Cx + F.EyeDx);
    SetTools(C, F.Hair, 6, F.Hair);
    for (int side : {-1, 1}) {
        C->MoveTo(R(F.Cx + side * (F.EyeDx + F.BrowW)), R(F.BrowY + F.BrowTilt));
        C->LineTo(R(F.Cx + side * F.EyeDx), R(F.BrowY - 3));
        C->LineTo(R(F.Cx + side * (F.EyeDx - F.BrowW)), R(F.BrowY));
    }

    // Nose: the bridge shade, the wings and the nostrils.
    SetTools(C, F.SkinShade, 3, F.SkinShade);
    C->MoveTo(R(F.Cx - 4), R(F.NoseTopY + 6));
    C->LineTo(R(F.Cx + 3), R(F.NoseTipY - 8));
    C->LineTo(R(F.Cx - 2), R(F.NoseTipY));
    SetTools(C, F.SkinShade, 2, F.SkinShade);
    C->MoveTo(R(F.Cx - F.NoseW), R(F.NoseTipY - 12));
    C->LineTo(R(F.Cx - F.NoseW + 3), R(F.NoseTipY - 2));
    C->LineTo(R(F.Cx - 6), R(F.NoseTipY));
    C->MoveTo(R(F.Cx + F.NoseW), R(F.NoseTipY - 12));
    C->LineTo(R(F.Cx + F.NoseW - 3), R(F.NoseTipY - 2));
    C->LineTo(R(F.Cx + 6), R(F.NoseTipY));
    Ellipse(C, F.Cx - F.NoseW * 0.45, F.NoseTipY - 4, 4, 2.5);
    Ellipse(C, F.Cx + F.NoseW * 0.45, F.NoseTipY - 4, 4, 2.5);

    // Lips: the upper lip above the mouth line, the lower one below it.
    std::vector<TPoint> lips;
    for (int i = 0; i <= 20; ++i)
        lips.push_back(MouthPoint(F, i / 20.0, 7 + 3 * std::abs(std::sin(i * std::numbers::pi / 10))));
    for (int i = 19; i >= 1; --i)
        lips.push_back(MouthPoint(F, i / 20.0, -11));
    SetTools(C, F.Lips, 1, F.Lips);
    C->Polygon(lips);
    SetTools(C, Rgb(90, 20, 30), 2, Rgb(90, 20, 30));
    std::vector<TPoint> line;
    for (int i = 0; i <= 20; ++i)
        line.push_back(MouthPoint(F, i / 20.0, 0));
    C->Polyline(line);
}

void Fail(const std::string& What)
{
    std::fprintf(stderr, "make_samples: %s\n", What.c_str());
    std::exit(1);
}

void MakeSample(const TFace& F, const std::string& Folder, const std::string& Name)
{
    const std::string image = Folder + "/" + Name;

    TKXBitmap bitmap(kSize, kSize, kx24RGB);
    TCanvas* canvas = bitmap.GetCanvas();
    if (!canvas)
        Fail("no canvas on a 24-bit image");
    DrawFace(canvas, F);

    TKestrixIO io;
    io.SetAttachedKXBitmap(&bitmap);
    io.GetParams()->JPEG_QUALITY = 90;
    io.SaveToFile(image);
    if (io.Aborting)
        Fail("could not write " + image);

    // The lines as the application draws them: red, two pixels wide.
    TKestrixVect lines;
    lines.SetObjPenColor(kxhTemplate, clRed);
    lines.SetObjPenWidth(kxhTemplate, 2);
    for (const TLine& l : FaceLines(F)) {
        TKXVObject rec = *lines.GetObj(kxhTemplate);
        rec.Kind = kxkLINE;
        rec.x1 = l.A.X;
        rec.y1 = l.A.Y;
        rec.x2 = l.B.X;
        rec.y2 = l.B.Y;
        lines.AddVObject(rec);
    }
    lines.SaveToFileKXV(image + ".kxv");
}

}  // namespace

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    if (!getenv("XDG_RUNTIME_DIR")) {
        static std::string dir = "/tmp/kx-runtime-" + std::to_string(getuid());
        mkdir(dir.c_str(), 0700);
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
    const std::string folder = argc > 1 ? argv[1] : ".";
    QApplication app(argc, argv);
    KXStartLibrary();
    int result = 0;
    try {
        MakeSample(kRound, folder, "1.jpg");
        MakeSample(kLong, folder, "2.jpg");
        std::printf("wrote 1.jpg, 2.jpg and their line files (%zu lines each) in %s\n", FaceLines(kRound).size(),
                    folder.c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_samples: %s\n", e.what());
        result = 1;
    }
    KXStopLibrary();
    return result;
}
