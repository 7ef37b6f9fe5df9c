// The print layout record: stream form, file form and text keys.
#include "io/printparams.h"

#include <cctype>
#include <cmath>
#include <cstring>

#include "core/coreutils.h"
#include "core/sysutils.h"
#include "platform/exceptions.h"
#include "platform/safefile.h"
#include "platform/stream.h"

namespace {

void PutDouble(uint8_t*& p, double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    for (int i = 0; i < 8; ++i)
        *p++ = static_cast<uint8_t>(bits >> (8 * i));
}

// The double at p; Field keeps its value when the stored one is not finite.
void GetDouble(const uint8_t*& p, double& Field)
{
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits |= uint64_t(p[i]) << (8 * i);
    p += 8;
    double v;
    std::memcpy(&v, &bits, 8);
    if (std::isfinite(v))
        Field = v;
}

std::string KeyOf(const std::string& Key)
{
    std::string k = Kxcoreutils::KXRemoveCtrlChars(Key);
    for (char& c : k)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return k;
}

double* DoubleField(TIOPrintPreviewParams& P, const std::string& Key)
{
    if (Key == "MARGINTOP")
        return &P.MarginTop;
    if (Key == "MARGINLEFT")
        return &P.MarginLeft;
    if (Key == "MARGINRIGHT")
        return &P.MarginRight;
    if (Key == "MARGINBOTTOM")
        return &P.MarginBottom;
    if (Key == "WIDTH")
        return &P.Width;
    if (Key == "HEIGHT")
        return &P.Height;
    if (Key == "GAMMA")
        return &P.Gamma;
    return nullptr;
}

}  // namespace

void TIOPrintPreviewParams::SaveToStream(TStream* Stream) const
{
    uint8_t buf[StreamSize];
    uint8_t* p = buf;
    for (double v : {MarginTop, MarginLeft, MarginRight, MarginBottom})
        PutDouble(p, v);
    *p++ = Position;
    *p++ = Size;
    for (double v : {Width, Height, Gamma})
        PutDouble(p, v);
    Stream->WriteBuffer(buf, StreamSize);
}

void TIOPrintPreviewParams::LoadFromStream(TStream* Stream)
{
    uint8_t buf[StreamSize];
    Stream->ReadBuffer(buf, StreamSize);  // raises before anything changes
    double m[4] = {MarginTop, MarginLeft, MarginRight, MarginBottom}, wh[3] = {Width, Height, Gamma};
    const uint8_t* p = buf;
    for (double& f : m)
        GetDouble(p, f);
    const uint8_t position = *p++, size = *p++;
    for (double& f : wh)
        GetDouble(p, f);
    MarginTop = m[0];
    MarginLeft = m[1];
    MarginRight = m[2];
    MarginBottom = m[3];
    if (position <= ppBottomRight)
        Position = static_cast<TIOPrintPreviewPosition>(position);
    if (size <= psSpecifiedSize)
        Size = static_cast<TIOPrintPreviewSize>(size);
    Width = wh[0];
    Height = wh[1];
    Gamma = wh[2];
}

void TIOPrintPreviewParams::SaveToFile(const std::string& FileName) const
{
    TKXSafeFileWriter file(FileName);
    SaveToStream(file.Stream());
    file.Commit();
}

void TIOPrintPreviewParams::LoadFromFile(const std::string& FileName)
{
    TFileStream file(FileName, fmOpenRead);
    LoadFromStream(&file);
}

std::string TIOPrintPreviewParams::GetProperty(const std::string& Key) const
{
    const std::string k = KeyOf(Key);
    if (k == "POSITION")
        return std::to_string(static_cast<int>(Position));
    if (k == "SIZE")
        return std::to_string(static_cast<int>(Size));
    if (const double* f = DoubleField(const_cast<TIOPrintPreviewParams&>(*this), k))
        return Kxcoreutils::KXFloatToStr(*f);
    return "";
}

void TIOPrintPreviewParams::SetProperty(const std::string& Key, const std::string& Value)
{
    const std::string k = KeyOf(Key);
    if (k == "POSITION" || k == "SIZE") {
        const int32_t v = Kxcoreutils::StrToIntDef(Value, 0);
        if (k == "POSITION" && v >= 0 && v <= ppBottomRight)
            Position = static_cast<TIOPrintPreviewPosition>(v);
        else if (k == "SIZE" && v >= 0 && v <= psSpecifiedSize)
            Size = static_cast<TIOPrintPreviewSize>(v);
        return;
    }
    if (double* f = DoubleField(*this, k))
        *f = static_cast<double>(Kxcoreutils::KXStrToFloatDef(Value, 0.0L));
}
