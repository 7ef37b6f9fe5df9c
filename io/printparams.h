// The print layout choices of the print preview forms: margins, position on the page,
// size mode, specified size and gamma, with their 58-byte stream form and text keys.
// Lengths are in inches.
#pragma once

#include <cstdint>
#include <string>

#include "platform/object.h"

class TStream;

enum TKXVerticalPos : uint8_t { kxvpTOP, kxvpCENTER, kxvpBOTTOM };
enum TKXHorizontalPos : uint8_t { kxhpLEFT, kxhpCENTER, kxhpRIGHT };
enum TKXSize : uint8_t { kxsNORMAL, kxsFITTOPAGE, kxsFITTOPAGESTRETCH, kxsSPECIFIEDSIZE };
enum TKXDialogType : uint8_t { kxdtDialog, kxdtMaxi };
enum TKXDialogsMeasureUnit : uint8_t { kxduInches, kxduCm, kxduSelectableDefInches, kxduSelectableDefCm };
enum TIOPrintPreviewPosition : uint8_t {
    ppTopLeft, ppTop, ppTopRight, ppLeft, ppCenter, ppRight, ppBottomLeft, ppBottom, ppBottomRight
};
enum TIOPrintPreviewSize : uint8_t { psNormal, psFitToPage, psStretchToPage, psSpecifiedSize };

class TIOPrintPreviewParams : public TObject {
public:
    static constexpr int StreamSize = 58;

    double MarginTop = 1.0;
    double MarginLeft = 1.0;
    double MarginRight = 1.0;
    double MarginBottom = 1.0;
    TIOPrintPreviewPosition Position = ppCenter;
    TIOPrintPreviewSize Size = psFitToPage;
    double Width = -1.0;
    double Height = -1.0;
    double Gamma = 1.0;

    // The 58 bytes: four margins, Position, Size, Width, Height, Gamma (little-endian).
    void SaveToStream(TStream* Stream) const;
    // Fewer than 58 bytes raise the read error and change nothing. A Position above 8, a
    // Size above 3 or a double that is not finite leaves that field as it was.
    void LoadFromStream(TStream* Stream);
    // Written through a new file that replaces FileName only when complete.
    void SaveToFile(const std::string& FileName) const;
    void LoadFromFile(const std::string& FileName);

    // Keys "MARGINTOP", "MARGINLEFT", "MARGINRIGHT", "MARGINBOTTOM", "POSITION", "SIZE",
    // "WIDTH", "HEIGHT", "GAMMA" (control characters dropped, any case). An unknown key
    // reads "" and sets nothing; an ordinal out of range sets nothing.
    std::string GetProperty(const std::string& Key) const;
    void SetProperty(const std::string& Key, const std::string& Value);
};
