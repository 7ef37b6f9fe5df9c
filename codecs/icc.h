// TKXICC: one ICC colour profile as found in a file (its raw bytes) and, through Little
// CMS, the open profile that converts runs of pixels towards another profile.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/object.h"

class TStream;
class TKXBitmap;

class TKXICC : public TObject {
public:
    TKXICC();
    ~TKXICC() override;
    TKXICC(const TKXICC&) = delete;
    TKXICC& operator=(const TKXICC&) = delete;

    // Closes the profile and forgets its bytes.
    void Clear();
    // Copies Length bytes (none for a negative Length or one past 32 bits) and opens them;
    // bytes that do not open stay held (IsValid false) and save as read.
    bool LoadFromBuffer(const void* Buffer, int64_t Length);
    // Raw: the rest of the stream is the profile; else an int32 length and the bytes.
    // Raises EReadError on a negative length or one past the end, leaving the profile
    // cleared.
    bool LoadFromStream(TStream* Stream, bool Raw);
    void SaveToStream(TStream* Stream, bool Raw) const;
    // Copies Source's bytes (the built-in sRGB stays the built-in sRGB; nullptr clears).
    bool Assign(const TKXICC* Source);
    bool IsValid() const;
    void FreeTransform();
    bool OpenProfileFromRaw();
    void CloseProfileFromRaw();

    // Converts Count pixels of SrcFormat at Source to DstFormat at Destination through
    // this profile towards Dest's (formats are TKXColorSpace codes; only kxcmsBGR output is
    // written). The transform is kept for the next call with the same formats, X, Y and
    // Dest. False, Destination untouched, when no transform can be made. Source is only
    // read; it may be Destination itself.
    bool Transform(TKXICC* Dest, int SrcFormat, int DstFormat, int X, int Y, void* Source, void* Destination,
                   int Count);
    // Row by row into DestBitmap (made Bitmap's size, 24-bit); stops at the first failing row.
    bool Apply(TKXBitmap* Bitmap, int SrcFormat, TKXBitmap* DestBitmap, int DstFormat, TKXICC* Dest, int X, int Y);
    // Row by row in place.
    bool Apply2(TKXBitmap* Bitmap, int SrcFormat, int DstFormat, TKXICC* Dest, int X, int Y);

    // The engine's own sRGB profile; it holds no bytes.
    bool Assign_sRGBProfile();
    // Profiles built from colour-space figures are not made: each clears the profile.
    bool Assign_LabProfile(double WhiteX, double WhiteY, double WhiteZ);
    bool Assign_LabProfileFromTemp(int Temperature);
    bool Assign_LabProfileD50();
    bool Assign_XYZProfile();

    const uint8_t* GetRaw() const { return FRaw.empty() ? nullptr : FRaw.data(); }
    int32_t GetRawLength() const { return static_cast<int32_t>(FRaw.size()); }
    // True once Transform has converted pixels since the profile was loaded.
    bool GetHasConverted() const { return FHasConverted; }
    // Transforms this profile has built so far (a cached one is reused, not counted again).
    uint32_t GetTransformBuilds() const { return FTransformBuilds; }

private:
    // The profile's colour-space signature (header bytes 16-19); 0 when there is none.
    uint32_t ColorSpaceField() const;

    struct TEngine;
    std::vector<uint8_t> FRaw;
    std::unique_ptr<TEngine> FEngine;  // context, open profile and cached transform
    bool FBuiltInSRGB = false;
    bool FHasConverted = false;
    uint32_t FTransformBuilds = 0;
    // Bumped whenever another profile is opened, so a transform built towards this
    // profile is not reused after it changed.
    uint64_t FGeneration = 0;
};
