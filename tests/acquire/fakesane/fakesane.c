/* A SANE library that misbehaves, for the hostile tests of the modules over SANE: one
 * device, "fake:0", of one fault chosen by KX_FAKE_SANE when SANE starts:
 *   wide       rows of 2^28 pixels          tall       2^30 rows announced
 *   shortrows  rows shorter than their pixels   threepass  a frame of one colour
 *   depth      12 bits a sample             badlines   -5 rows
 *   jam        the paper jams mid-page      overread   a read longer than asked
 *   endless    a feeder that never runs out (pages of 2 x 2 pixels)
 *   options    absurd constraints, a scan area of 32 m, a mode of 2 GiB and options
 *              without end
 *   devices    5000 devices, with no maker or model
 *   noparams   no parameters after the start
 *   noopen     the device cannot be opened
 * Without a fault it scans grey pages of 4 x 8 pixels (in rows of 8 bytes, the last 4 of
 * them padding): one from its flatbed or its feeder ("ADF"), and from its "ADF Duplex" source
 * both sides of two sheets, front then back, the n-th page's byte k being 64 x (n - 1) + k. */
#include <sane/sane.h>
#include <stdlib.h>
#include <string.h>

#define EXPORT __attribute__((visibility("default")))

static char gFault[32];
static int gOpen, gScanning, gPages;
static long long gSent, gTotal;
static SANE_Parameters gParams;

static int Fault(const char* F) { return strcmp(gFault, F) == 0; }

enum { OptCount, OptMode, OptResolution, OptSource, OptTlX, OptTlY, OptBrX, OptBrY, OptNum };

static SANE_String_Const kModes[] = {"Gray", "Color", NULL};
static SANE_String_Const kSources[] = {"Flatbed", "ADF", "ADF Duplex", NULL};
static SANE_Range kResRange = {50, 600, 1};
static SANE_Range kArea = {0, SANE_FIX(200), 0};
static SANE_Range kHugeArea = {0, SANE_FIX(32767), 0};
static SANE_Word kHugeList[] = {1 << 30, 75, 150};
static SANE_Option_Descriptor gDesc[OptNum];
static SANE_Option_Descriptor gExtra;
static char gMode[16] = "Gray", gSource[16] = "Flatbed";
static SANE_Word gRes = 75, gArea[4] = {0, 0, SANE_FIX(10), SANE_FIX(10)};

static void Describe(void)
{
    memset(gDesc, 0, sizeof gDesc);
    gDesc[OptCount].type = SANE_TYPE_INT;
    gDesc[OptCount].size = sizeof(SANE_Word);
    gDesc[OptCount].cap = SANE_CAP_SOFT_DETECT;
    static const char* names[] = {"", "mode", "resolution", "source", "tl-x", "tl-y", "br-x", "br-y"};
    for (int i = 1; i < OptNum; ++i) {
        gDesc[i].name = names[i];
        gDesc[i].title = names[i];
        gDesc[i].cap = SANE_CAP_SOFT_SELECT | SANE_CAP_SOFT_DETECT;
        gDesc[i].size = sizeof(SANE_Word);
        gDesc[i].type = i >= OptTlX ? SANE_TYPE_FIXED : SANE_TYPE_INT;
        gDesc[i].unit = i >= OptTlX ? SANE_UNIT_MM : SANE_UNIT_DPI;
        gDesc[i].constraint_type = SANE_CONSTRAINT_RANGE;
        gDesc[i].constraint.range = i >= OptTlX ? (Fault("options") ? &kHugeArea : &kArea) : &kResRange;
    }
    gDesc[OptMode].type = gDesc[OptSource].type = SANE_TYPE_STRING;
    gDesc[OptMode].size = gDesc[OptSource].size = 16;
    gDesc[OptMode].unit = gDesc[OptSource].unit = SANE_UNIT_NONE;
    gDesc[OptMode].constraint_type = gDesc[OptSource].constraint_type = SANE_CONSTRAINT_STRING_LIST;
    gDesc[OptMode].constraint.string_list = kModes;
    gDesc[OptSource].constraint.string_list = kSources;
    if (Fault("options")) {
        gDesc[OptMode].size = 0x7fffffff;
        gDesc[OptResolution].constraint_type = SANE_CONSTRAINT_WORD_LIST;
        gDesc[OptResolution].constraint.word_list = kHugeList;
    }
    gExtra = gDesc[OptCount];
    gExtra.name = "extra";
}

EXPORT SANE_Status sane_init(SANE_Int* Version, SANE_Auth_Callback Auth)
{
    (void)Auth;
    const char* f = getenv("KX_FAKE_SANE");
    strncpy(gFault, f ? f : "", sizeof gFault - 1);
    if (Version)
        *Version = SANE_VERSION_CODE(1, 0, 99);
    Describe();
    return SANE_STATUS_GOOD;
}

EXPORT void sane_exit(void) {}

EXPORT SANE_Status sane_get_devices(const SANE_Device*** List, SANE_Bool Local)
{
    (void)Local;
    static SANE_Device one = {"fake:0", "Fake", "Scanner", "flatbed scanner"};
    static const SANE_Device* list[] = {&one, NULL};
    static SANE_Device many[5000];
    static const SANE_Device* manyList[5001];
    if (Fault("devices")) {
        for (int i = 0; i < 5000; ++i) {
            many[i].name = "fake:0";
            many[i].vendor = many[i].model = many[i].type = NULL;
            manyList[i] = &many[i];
        }
        manyList[5000] = NULL;
        *List = manyList;
    } else {
        *List = list;
    }
    return SANE_STATUS_GOOD;
}

EXPORT SANE_Status sane_open(SANE_String_Const Name, SANE_Handle* H)
{
    if (strcmp(Name, "fake:0") != 0 || Fault("noopen"))
        return SANE_STATUS_INVAL;
    gOpen = 1;
    *H = &gOpen;
    return SANE_STATUS_GOOD;
}

EXPORT void sane_close(SANE_Handle H)
{
    (void)H;
    gOpen = 0;
}

EXPORT const SANE_Option_Descriptor* sane_get_option_descriptor(SANE_Handle H, SANE_Int N)
{
    (void)H;
    if (N >= 0 && N < OptNum)
        return &gDesc[N];
    return Fault("options") && N > 0 ? &gExtra : NULL;
}

EXPORT SANE_Status sane_control_option(SANE_Handle H, SANE_Int N, SANE_Action A, void* V, SANE_Int* Info)
{
    (void)H;
    if (Info)
        *Info = 0;
    char* text = N == OptMode ? gMode : N == OptSource ? gSource : NULL;
    SANE_Word* word = N == OptCount ? NULL : N == OptResolution ? &gRes : N >= OptTlX && N < OptNum ? &gArea[N - OptTlX] : NULL;
    if (N == OptCount && A == SANE_ACTION_GET_VALUE) {
        *(SANE_Word*)V = OptNum;
        return SANE_STATUS_GOOD;
    }
    if (text) {
        if (A == SANE_ACTION_GET_VALUE)
            memcpy(V, text, 16);
        else if (A == SANE_ACTION_SET_VALUE)
            strncpy(text, (const char*)V, 15);
        return SANE_STATUS_GOOD;
    }
    if (word) {
        if (A == SANE_ACTION_GET_VALUE)
            *(SANE_Word*)V = *word;
        else if (A == SANE_ACTION_SET_VALUE)
            *word = *(SANE_Word*)V;
        return SANE_STATUS_GOOD;
    }
    return SANE_STATUS_INVAL;
}

EXPORT SANE_Status sane_get_parameters(SANE_Handle H, SANE_Parameters* P)
{
    (void)H;
    if (Fault("noparams"))
        return SANE_STATUS_IO_ERROR;
    *P = gParams;
    return SANE_STATUS_GOOD;
}

EXPORT SANE_Status sane_start(SANE_Handle H)
{
    (void)H;
    const int feeder = strcmp(gSource, "ADF") == 0, duplex = strcmp(gSource, "ADF Duplex") == 0;
    if (gPages >= (duplex ? 4 : 1) && !(feeder && Fault("endless")))
        return SANE_STATUS_NO_DOCS;
    ++gPages;
    SANE_Parameters p = {SANE_FRAME_GRAY, SANE_TRUE, 8, 4, 8, 8};
    if (Fault("endless"))
        p.pixels_per_line = p.bytes_per_line = p.lines = 2;
    if (Fault("wide")) {
        p.pixels_per_line = 1 << 28;
        p.bytes_per_line = 1 << 28;
    }
    if (Fault("tall")) {
        p.pixels_per_line = p.bytes_per_line = 1000;
        p.lines = 1 << 30;
    }
    if (Fault("shortrows")) {
        p.format = SANE_FRAME_RGB;
        p.pixels_per_line = 100;
        p.bytes_per_line = 10;
    }
    if (Fault("threepass")) {
        p.format = SANE_FRAME_RED;
        p.last_frame = SANE_FALSE;
    }
    if (Fault("depth"))
        p.depth = 12;
    if (Fault("badlines"))
        p.lines = -5;
    gParams = p;
    gScanning = 1;
    gSent = 0;
    gTotal = (long long)p.bytes_per_line * (p.lines > 0 ? p.lines : 4);
    return SANE_STATUS_GOOD;
}

EXPORT SANE_Status sane_read(SANE_Handle H, SANE_Byte* Data, SANE_Int Max, SANE_Int* Len)
{
    (void)H;
    *Len = 0;
    if (!gScanning)
        return SANE_STATUS_CANCELLED;
    if (Fault("jam") && gSent >= gTotal / 2)
        return SANE_STATUS_JAMMED;
    if (gSent >= gTotal)
        return SANE_STATUS_EOF;
    long long n = gTotal - gSent;
    if (Fault("jam") && n > gTotal / 2)
        n = gTotal / 2;
    if (n > Max)
        n = Max;
    if (strcmp(gSource, "ADF Duplex") == 0) {
        for (long long i = 0; i < n; ++i)
            Data[i] = (SANE_Byte)(64 * (gPages - 1) + gSent + i);
    } else {
        memset(Data, 0x80, (size_t)n);
    }
    gSent += n;
    *Len = Fault("overread") ? Max + 1000 : (SANE_Int)n;
    return SANE_STATUS_GOOD;
}

/* Ends a run of pages: the next start begins a new one. */
EXPORT void sane_cancel(SANE_Handle H)
{
    (void)H;
    gScanning = 0;
    gPages = 0;
}

EXPORT SANE_String_Const sane_strstatus(SANE_Status S)
{
    switch (S) {
    case SANE_STATUS_JAMMED: return "Document feeder jammed";
    case SANE_STATUS_IO_ERROR: return "Error during device I/O";
    case SANE_STATUS_NO_DOCS: return "Document feeder out of documents";
    default: return "Some status";
    }
}
