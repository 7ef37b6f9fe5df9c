// TKestrixVect::ImportDXF: the LINE, CIRCLE and ARC entities of a text DXF drawing as
// vector objects, scaled so that the drawing's extents fit the current image. Numbers are
// read with "." whatever the process's locale, which is never touched.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include "core/bitmap.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "view/kestrixvect.h"

namespace {

constexpr size_t kMaxDXFLine = 65536;
constexpr double kMaxCoord = 1e9;

class EDXFError : public Exception { using Exception::Exception; };

// Lines of the file without surrounding blanks and CR; a longer line than kMaxDXFLine
// raises.
class TDXFLines {
public:
    explicit TDXFLines(TStream* S) : FStream(S) {}

    bool Next(std::string& Line)
    {
        Line.clear();
        bool any = false;
        for (;;) {
            if (FPos == FLen) {
                FLen = static_cast<size_t>(std::max<int64_t>(0, FStream->Read(FBuf, sizeof FBuf)));
                FPos = 0;
                if (FLen == 0)
                    break;
            }
            any = true;
            const char* start = FBuf + FPos;
            const void* nl = std::memchr(start, '\n', FLen - FPos);
            const size_t take = nl ? static_cast<size_t>(static_cast<const char*>(nl) - start) : FLen - FPos;
            if (Line.size() + take > kMaxDXFLine)
                throw EDXFError("DXF line too long");
            Line.append(start, take);
            FPos += take;
            if (nl) {
                ++FPos;
                break;
            }
        }
        const size_t b = Line.find_first_not_of(" \t\r");
        if (b == std::string::npos) {
            Line.clear();
        } else {
            const size_t e = Line.find_last_not_of(" \t\r");
            Line = Line.substr(b, e - b + 1);
        }
        return any;
    }

private:
    TStream* FStream;
    char FBuf[65536];
    size_t FPos = 0, FLen = 0;
};

// A group code: -1 when the line is not an integer.
int ParseCode(const std::string& s)
{
    int v = 0;
    const char* b = s.data();
    const char* e = b + s.size();
    if (b != e && *b == '+')
        ++b;
    const auto r = std::from_chars(b, e, v);
    return r.ec == std::errc() && r.ptr == e && b != e ? v : -1;
}

double ParseValue(const std::string& s)
{
    double v = 0;
    const char* b = s.data();
    const char* e = b + s.size();
    if (b != e && *b == '+')
        ++b;
    const auto r = std::from_chars(b, e, v, std::chars_format::general);
    if (b == e || r.ec != std::errc() || r.ptr != e || !std::isfinite(v))
        throw EDXFError("Not a number: " + s);
    return v;
}

struct TDXFReader {
    TDXFLines Lines;
    int Code = -1;
    std::string Value;

    explicit TDXFReader(TStream* S) : Lines(S) {}

    bool NextPair()
    {
        std::string c;
        if (!Lines.Next(c))
            return false;
        Code = ParseCode(c);
        Lines.Next(Value);
        return true;
    }

    // Reads pairs until each of Codes was seen (or the file ends); Out[i] gets the first
    // value of Codes[i], untouched when it never came.
    void Wanted(std::initializer_list<int> Codes, double* Out)
    {
        std::vector<bool> seen(Codes.size(), false);
        size_t left = Codes.size();
        while (left > 0 && NextPair()) {
            size_t i = 0;
            for (int c : Codes) {
                if (c == Code && !seen[i]) {
                    Out[i] = ParseValue(Value);
                    seen[i] = true;
                    --left;
                    break;
                }
                ++i;
            }
        }
    }
};

int32_t Coord(double v)
{
    if (!(std::fabs(v) <= kMaxCoord))
        throw EDXFError("DXF coordinate out of range");
    return static_cast<int32_t>(v);
}

}  // namespace

bool TKestrixVect::ImportDXF(const std::string& FileName)
{
    static const char* const kSections[6] = {"HEADER", "CLASSES", "TABLES", "BLOCKS", "ENTITIES", "OBJECTS"};
    bool ok = true;
    try {
        const double W = GetKXBitmap() ? GetKXBitmap()->GetWidth() : 0, H = GetKXBitmap() ? GetKXBitmap()->GetHeight() : 0;
        TFileStream file(FileName, fmOpenRead);
        TDXFReader rd(&file);
        TKXVObject tmpl = FTemplate;
        tmpl.BeginShape = kxsNONE;
        tmpl.EndShape = kxsNONE;
        tmpl.ShapeWidth = 10;
        tmpl.ShapeHeight = 20;
        tmpl.PenWidth = 1;
        tmpl.LabelPos = kxlEnd;
        tmpl.UserData = nullptr;
        tmpl.UserDataLength = 0;
        double xmin = 0, ymin = 0, xmax = 1000, ymax = 1000, s = 1;
        double yo = 0;
        auto rescale = [&] {
            const double sw = xmax - xmin + 1, sh = ymax - ymin + 1;
            // A span that is not positive would give a negative or infinite scale.
            if (!(sw > 0) || !(sh > 0))
                return;
            s = std::min(W / sw, H / sh);
            yo = H - std::trunc((ymax - ymin) * s);
        };
        rescale();
        auto X = [&](double x) { return Coord(std::trunc((x - xmin) * s)); };
        auto Y = [&](double y) { return Coord(H - std::trunc((y - ymin) * s) - yo); };
        int section = 0;
        while (rd.NextPair()) {
            if (rd.Code == 0 && rd.Value == "SECTION") {
                if (!rd.NextPair())
                    break;
                section = 0;
                if (rd.Code == 2)
                    for (int i = 0; i < 6; ++i)
                        if (rd.Value == kSections[i])
                            section = i + 1;
            } else if (rd.Code == 0 && section == 5) {
                TKXVObject rec = tmpl;
                if (rd.Value == "LINE") {
                    double v[4] = {0, 0, 0, 0};
                    rd.Wanted({10, 20, 11, 21}, v);
                    rec.Kind = kxkLINE;
                    rec.x1 = X(v[0]);
                    rec.y1 = Y(v[1]);
                    rec.x2 = X(v[2]);
                    rec.y2 = Y(v[3]);
                    AddVObject(rec);
                } else if (rd.Value == "CIRCLE" || rd.Value == "ARC") {
                    const bool arc = rd.Value == "ARC";
                    double v[5] = {0, 0, 0, 0, 0};
                    if (arc)
                        rd.Wanted({10, 20, 40, 50, 51}, v);
                    else
                        rd.Wanted({10, 20, 40}, v);
                    const double cx = v[0] - xmin, cy = v[1] - ymin, r = v[2];
                    const int32_t lx = Coord(std::trunc((cx - r) * s)), hx = Coord(std::trunc((cx + r) * s));
                    const int32_t ly = Coord(H - std::trunc((cy - r) * s) - yo);
                    const int32_t hy = Coord(H - std::trunc((cy + r) * s) - yo);
                    if (arc) {
                        rec.Kind = kxkARC;
                        rec.x1 = hx;
                        rec.y1 = hy;
                        rec.x2 = lx;
                        rec.y2 = ly;
                        rec.ArcStartingAngle = 2 * std::numbers::pi - v[3] * std::numbers::pi / 180;
                        rec.ArcEndingAngle = 2 * std::numbers::pi - v[4] * std::numbers::pi / 180;
                    } else {
                        rec.Kind = kxkELLIPSE;
                        rec.x1 = lx;
                        rec.y1 = ly;
                        rec.x2 = hx;
                        rec.y2 = hy;
                    }
                    AddVObject(rec);
                }
            } else if (rd.Code == 9 && section == 1) {
                if (rd.Value == "$EXTMIN") {
                    double v[2] = {xmin, ymin};
                    rd.Wanted({10, 20}, v);
                    xmin = v[0];
                    ymin = v[1];
                } else if (rd.Value == "$EXTMAX") {
                    double v[2] = {xmax, ymax};
                    rd.Wanted({10, 20}, v);
                    xmax = v[0];
                    ymax = v[1];
                    rescale();
                }
            }
        }
    } catch (const Exception&) {
        ok = false;
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    Update();
    return ok;
}
