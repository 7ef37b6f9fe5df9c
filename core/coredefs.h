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
    // Where a reader says why it stops (its own words, such as "it is cut short"): the load's
    // owner keeps the first reason given as the reason of the load.
    std::function<void(const std::string& Why)> OnRefuse;
    // The rows of its picture a reader has written: told from the allocation of its picture
    // on (KXCodecAllocate tells 0, a reader that allocates otherwise Wrote(0); then the reader
    // as it goes), so that a load that stops keeps a picture only where it holds a row. Not
    // counted (nullptr, or never told) the picture's size tells.
    std::atomic<int64_t>* RowsWritten = nullptr;

    // Reports Trunc(Step x Per) when an event is set.
    void Report(int64_t Step) const
    {
        if (OnProgress)
            OnProgress(Sender, static_cast<int>(static_cast<double>(Step) * Per));
    }
    bool Aborted() const { return Aborting && Aborting->load(); }
    // Reports Step; false when the job was aborted.
    bool Continue(int64_t Step) const
    {
        Report(Step);
        return !Aborted();
    }
    void Abort() const
    {
        if (Aborting)
            *Aborting = true;
    }
    // Rows rows of the picture the reader is filling are written.
    void Wrote(int64_t Rows) const
    {
        if (RowsWritten)
            *RowsWritten = Rows;
    }
    // Stops the job, saying why (an empty Why: with no reason of its own, as Abort).
    void Refuse(const std::string& Why) const
    {
        if (OnRefuse && !Why.empty())
            OnRefuse(Why);
        Abort();
    }
};

enum TKXJob : int { kxjNOTHING, kxjGENERALPROCESSING, kxjVIDEOCAP_CONNECTING };
using TKXJobEvent = std::function<void(TObject* Sender, TKXJob job, int per)>;

enum TResampleFilter : int {
    rfNone, rfTriangle, rfHermite, rfBell, rfBSpline, rfLanczos3, rfMitchell, rfNearest,
    rfLinear, rfFastLinear, rfBilinear, rfBicubic, rfProjectBW, rfProjectWB
};

enum TMsgLanguage : int {
    msSystem, msEnglish, msItalian, msGerman, msSpanish, msFrench, msPortuguese, msGreek,
    msRussian, msDutch, msSwedish, msPolish, msJapanese, msCzech, msFinnish, msFarsi,
    msChinese, msChineseTraditional, msUser
};
constexpr int kxLanguageCount = 19;

// Word ids of the message table (columns), in table order.
enum TMsgLanguageWords : int {
    KXMSG_PREVIEW, KXMSG_SOURCE, KXMSG_RESULT, KXMSG_OK, KXMSG_CANCEL, KXMSG_LOCKPREVIEW,
    KXMSG_COPYRESULTTOSOURCE, KXMSG_CONTRAST, KXMSG_BRIGHTNESS, KXMSG_HUE, KXMSG_SATURATION,
    KXMSG_VALUE, KXMSG_BASECOLOR, KXMSG_NEWCOLOR, KXMSG_LUMINOSITY, KXMSG_RED, KXMSG_GREEN,
    KXMSG_BLUE, KXMSG_FILTERVALUES, KXMSG_PRESETS, KXMSG_DIVISOR, KXMSG_LOAD, KXMSG_SAVE,
    KXMSG_EQUALIZATION, KXMSG_THRESHOLD, KXMSG_EQUALIZE, KXMSG_HISTOGRAM, KXMSG_GRAY,
    KXMSG_LIGHT, KXMSG_LEFT, KXMSG_TOP, KXMSG_WIDTH, KXMSG_HEIGHT, KXMSG_COLOR,
    KXMSG_SOURCEIMAGEQUANTITY, KXMSG_LENS, KXMSG_REFRACTION, KXMSG_PARAMETERSPREVIEW,
    KXMSG_QUALITY, KXMSG_DCTMETHOD, KXMSG_SMOOTHINGFACTOR, KXMSG_GRAYSCALE,
    KXMSG_OPTIMALHUFFMAN, KXMSG_ORIGINALSIZE, KXMSG_COMPRESSEDSIZE, KXMSG_ADVANCED,
    KXMSG_PROGRESSIVE, KXMSG_COMPRESSION, KXMSG_IMAGEINDEX, KXMSG_PHOTOMETRIC,
    KXMSG_SCANNDEDDOCUMENTINFO, KXMSG_NAME, KXMSG_DESCRIPTION, KXMSG_PAGENAME,
    KXMSG_PAGENUMBER, KXMSG_OF, KXMSG_HORIZPOSITIONINCH, KXMSG_VERTPOSITIONINCH, KXMSG_COLORS,
    KXMSG_TRANSPARENT, KXMSG_TRANSPARENTCOLOR, KXMSG_INTERLACED, KXMSG_BACKGROUND,
    KXMSG_HORIZPOSITION, KXMSG_VERTPOSITION, KXMSG_DELAYTIME, KXMSG_FILTER, KXMSG_WAVE,
    KXMSG_AMPLITUDE, KXMSG_WAVELENGTH, KXMSG_PHASE, KXMSG_REFLECTIVE, KXMSG_USERFILTER,
    KXMSG_MORPHFILTER, KXMSG_WINDOWSIZE, KXMSG_MAXIMUM, KXMSG_MINIMUM, KXMSG_OPEN, KXMSG_CLOSE,
    KXMSG_ROTATE, KXMSG_FLIP, KXMSG_FLIPHOR, KXMSG_FLIPVER, KXMSG_FREQUENCYDOMAINIMAGE,
    KXMSG_SELECTTHEREGIONTOCLEAR, KXMSG_CLEAR, KXMSG_RESET, KXMSG_ANIMATE, KXMSG_LOADFILTER,
    KXMSG_SAVEFILTER, KXMSG_BUMPMAP, KXMSG_PRINT, KXMSG_MARGINS, KXMSG_INCHES, KXMSG_RIGHT,
    KXMSG_BOTTOM, KXMSG_POSITION, KXMSG_SIZE, KXMSG_NORMAL, KXMSG_FITTOPAGE,
    KXMSG_STRETCHTOPAGE, KXMSG_SPECIFIEDSIZE, KXMSG_GAMMACORRECTION, KXMSG_VALUE2,
    KXMSG_PRINTSETUP, KXMSG_LEFTMARGIN, KXMSG_TOPMARGIN, KXMSG_RIGHTMARGIN, KXMSG_BOTTOMMARGIN,
    KXMSG_LOCATIONSIZE, KXMSG_TOPLEFT, KXMSG_TOPCENTER, KXMSG_TOPRIGHT, KXMSG_CENTERLEFT,
    KXMSG_CENTER, KXMSG_CENTERRIGHT, KXMSG_BOTTOMLEFT, KXMSG_BOTTOMCENTER, KXMSG_BOTTOMRIGHT,
    KXMSG_CLOSE2, KXMSG_APPLY, KXMSG_MEASUREUNITS, KXMSG_UNITS, KXMSG_RATE, KXMSG_ALLGRAPHICS,
    KXMSG_VIDEOFORWINDOWS, KXMSG_FILE, KXMSG_MEM, KXMSG_LOCKPREVIEWHINT, KXMSG_PRINTALL,
    KXMSG_PRINTSELECTED, KXMSG_COMMONGRAPHICFILES, KXMSG_ALLFILES
};
constexpr int kxWordCount = 133;
static_assert(KXMSG_ALLFILES == kxWordCount - 1);

// Percent weights of every integer RGB-to-grey conversion; expected to sum to 100.
extern int gRedToGrayCoef;
extern int gGreenToGrayCoef;
extern int gBlueToGrayCoef;
// Guards the thumbnail view's thread and request lists.
extern TCriticalSection gThreadCS;
// The AVI layer was initialised (Kxvfw::AVIFileInit); shut down at the library's end.
extern std::atomic<bool> gAVIFILEinit;
// The message table: 19 languages by 133 words.
extern std::string kxMessages[kxLanguageCount][kxWordCount];
// Byte size of one value of each TIFF field type 1..12 (index 0 unused).
extern const uint16_t KXTAGSIZE[13];

// Size limits every allocation of pixels is checked against (settings, not constants).
extern int64_t kxgMaxImageBytes;   // bytes of one image's pixels; 16 GiB by default
extern int64_t kxgMaxImagePixels;  // pixels a reader may decode; 2^28 by default
// Pixels the composed frames of one animation a many-image load keeps may hold together,
// each a whole screen; 2^32 by default.
extern int64_t kxgMaxAnimationPixels;
extern int64_t kxgMaxDownloadBytes;  // body bytes one web address may send; 256 MiB by default
extern int kxgHttpConnectTimeout;    // seconds to connect to a web server; 30 by default
// A download slower than kxgHttpLowSpeedLimit bytes a second for kxgHttpLowSpeedTime seconds
// in a row ends as failed: a server that trickles ends like one that falls silent.
extern int kxgHttpLowSpeedLimit;     // bytes a second; 1024 by default
extern int kxgHttpLowSpeedTime;      // seconds; 60 by default

// The folder for temporary files ("" = the system's); ends with "/" when set.
extern std::string DefTEMPPATH;
