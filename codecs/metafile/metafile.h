// Windows metafiles (WMF, placeable or plain) and enhanced metafiles (EMF): a record
// player of our own that draws the published record set on the platform canvas.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/canvas.h"

class TCanvas;
class TStream;

class TMetafile {
public:
    // The whole file (at most 256 MiB); a structure that does not hold together (records
    // past the end, sizes below the minimum, no header) raises EInvalidGraphic and leaves
    // the object as it was, but for GetCutShort. A file that cannot be opened raises the
    // stream error.
    void LoadFromFile(const std::string& FileName);
    // The rest of Stream from its position, as the whole file.
    void LoadFromStream(TStream* Stream);
    void LoadFromBytes(std::vector<uint8_t> Bytes);

    // The natural size in screen pixels (gSystemDPIX): the EMF frame, the placeable box, or
    // a plain WMF's first window extent. 0 x 0 before a load.
    int GetWidth() const { return FWidth; }
    int GetHeight() const { return FHeight; }
    bool GetEnhanced() const { return FEnhanced; }
    // The background of opaque text and hatches is left unpainted.
    bool GetTransparent() const { return FTransparent; }
    void SetTransparent(bool Value) { FTransparent = Value; }

    // Plays the records stretched onto Dest. Records outside the played set are skipped
    // and each kind listed once on stderr. Answers whether anything was drawn.
    bool Draw(TCanvas& Canvas, const TRect& Dest);
    // After Draw: whether records were skipped.
    bool GetSkipped() const { return FSkipped; }
    // After a load that raised: whether the file, with a metafile's start, ends before its
    // header or a record does, or before its end record.
    bool GetCutShort() const { return FCutShort; }

private:
    std::vector<uint8_t> FBytes;
    int64_t FFirstRecord = 0;  // WMF: after the header; EMF: the header record
    int FWidth = 0, FHeight = 0;
    bool FEnhanced = false;
    bool FTransparent = false;
    bool FSkipped = false;
    bool FCutShort = false;
    // The box the drawing maps onto Dest: WMF window (placeable box or first extent),
    // EMF frame in reference-device pixels.
    double FBoxX = 0, FBoxY = 0, FBoxW = 1, FBoxH = 1;
    bool FPlaceable = false;
};
