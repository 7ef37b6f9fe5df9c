// The shared vocabulary of the image library: pixel and line records, the progress
// record, the enumerations that cross subsystems, and the process-wide settings.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/object.h"
#include "platform/sync.h"

#pragma pack(push, 1)
// A 24-bit pixel and palette entry, in memory order blue, green, red.
struct TRGB {
    uint8_t b = 0, g = 0, r = 0;
};
// A 48-bit pixel: words red, green, blue (the opposite order to TRGB).
struct TRGB48 {
    uint16_t r = 0, g = 0, b = 0;
};
struct TRGBA {
    uint8_t b = 0, g = 0, r = 0, a = 0;
};
// A CMYK pixel; each channel stored inverted (255 = no ink).
struct TCMYK {
    uint8_t c = 0, m = 0, y = 0, k = 0;
};
// L 0..255 for L* 0..100; a and b signed.
struct TCIELab {
    uint8_t l = 0;
    int8_t a = 0, b = 0;
};
#pragma pack(pop)
static_assert(sizeof(TRGB) == 3 && sizeof(TRGB48) == 6 && sizeof(TRGBA) == 4 && sizeof(TCMYK) == 4 &&
              sizeof(TCIELab) == 3);

inline bool operator==(const TRGB& a, const TRGB& b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// One line segment in image pixels.
struct TKXLine {
    int32_t sx = 0, sy = 0, ex = 0, ey = 0;
};

// Progress of a running job: per is 0..100.
using TKXProgressEvent = std::function<void(TObject* Sender, int per)>;

// The progress and abort record handed to every long routine.
struct TProgressRec {
    TKXProgressEvent OnProgress;
    TObject* Sender = nullptr;
    int32_t Val = 0;   // passes finished (multi-pass jobs)
    int32_t Tot = 0;   // passes of the whole job
    double Per = 0;    // percent of one step
    std::atomic<bool>* Aborting = nullptr;

    // Reports Trunc(Step x Per) when an event is set.
    void Report(int64_t Step) const
    {
        if (OnProgress)
            OnProgress(Sender, static_cast<int>(static_cast<double>(Step) * Per));
    }
    bool Aborted() const { return Aborting && Aborting->load(); }
    void Abort() const
    {
        if (Aborting)
            *Aborting = true;
    }
};

enum TKXJob { kxjNOTHING, kxjGENERALPROCESSING, kxjVIDEOCAP_CONNECTING };
using TKXJobEvent = std::function<void(TObject* Sender, TKXJob job, int per)>;

enum TResampleFilter {
    rfNone, rfTriangle, rfHermite, rfBell, rfBSpline, rfLanczos3, rfMitchell, rfNearest,
    rfLinear, rfFastLinear, rfBilinear, rfBicubic, rfProjectBW, rfProjectWB
};

enum TMsgLanguage {
    msSystem, msEnglish, msItalian, msGerman, msSpanish, msFrench, msPortuguese, msGreek,
    msRussian, msDutch, msSwedish, msPolish, msJapanese, msCzech, msFinnish, msFarsi,
    msChinese, msChineseTraditional, msUser
};
constexpr int kxLanguageCount = 19;

// Word ids of the message table (columns); the full list comes with the word table.
using TMsgLanguageWords = int;
constexpr TMsgLanguageWords KXMSG_PREVIEW = 0;
constexpr TMsgLanguageWords KXMSG_ALLFILES = 132;
constexpr int kxWordCount = 133;

// Percent weights of every integer RGB-to-grey conversion; expected to sum to 100.
extern int gRedToGrayCoef;
extern int gGreenToGrayCoef;
extern int gBlueToGrayCoef;
// Guards the thumbnail view's thread and request lists.
extern TCriticalSection gThreadCS;
extern bool gAVIFILEinit;
// The message table: 19 languages by 133 words.
extern std::string kxMessages[kxLanguageCount][kxWordCount];
// Byte size of one value of each TIFF field type 1..12 (index 0 unused).
extern const uint16_t KXTAGSIZE[13];

// Size limits every allocation of pixels is checked against (settings, not constants).
extern int64_t kxgMaxImageBytes;   // bytes of one image's pixels; 16 GiB by default
extern int64_t kxgMaxImagePixels;  // pixels a reader may decode; 2^28 by default

// The folder for temporary files ("" = the system's); ends with "/" when set.
extern std::string DefTEMPPATH;
