// SANE for the acquisition modules: the devices present, one opened device with its options
// by name and the values they allow, and its frames read as whole rows, page after page
// while a feeder has paper. Gray frames of 1, 8 or 16 bits and RGB frames of 8 or 16 bits
// in one pass are taken, when their rows hold their pixels.
//
// One shared library for every module over SANE: SANE is started once a process however
// many modules use it (sane_exit closes every device, also another module's), and SANE
// itself is loaded at run time, so that a machine without it gets no scanners, not a
// module that fails to load.
#pragma once

#include <sane/sane.h>

#include <cstdint>
#include <string>
#include <vector>

#include "kxsane/saneoptions.h"

#define KXSANE_API __attribute__((visibility("default")))

namespace kxsane {

struct TDeviceInfo {
    std::string Name, Vendor, Model, Type;
};

// Starts SANE for the caller (loading it first: the library KX_SANE_LIBRARY names, an
// absolute path, else the system's libsane.so.1); false, with the reason on the standard
// error, when SANE cannot start. Every Init that returned true is paired with one Exit;
// the last Exit ends SANE and unloads it (it reads its configuration afresh next time).
// A device is closed before its user's Exit.
KXSANE_API bool Init();
KXSANE_API void Exit();
// SANE's version as "major.minor.build", once started.
KXSANE_API std::string Version();
// The devices SANE finds (local ones only).
KXSANE_API std::vector<TDeviceInfo> Devices();
// SANE's words for a status.
KXSANE_API std::string StatusText(SANE_Status Status);

class KXSANE_API TDevice {
public:
    TDevice() = default;
    ~TDevice() { Close(); }
    TDevice(const TDevice&) = delete;
    TDevice& operator=(const TDevice&) = delete;

    bool Open(const std::string& Name);
    void Close();
    bool IsOpen() const { return FHandle != nullptr; }

    // ---- options, by their well-known names; inactive ones, and ones of an absurd size,
    // read as missing ----
    const SANE_Option_Descriptor* Option(const char* Name, SANE_Int* Index = nullptr) const;
    // Numbers, and booleans as 0 or 1.
    bool GetNumber(const char* Name, double& Value) const;
    bool SetNumber(const char* Name, double Value);
    std::string GetString(const char* Name) const;
    bool SetString(const char* Name, const std::string& Value);
    TAllowed Allowed(const char* Name) const;
    // The sources the device offers (none without a "source" option).
    std::vector<std::string> Sources() const;
    // The option of the resolution of an axis: devices with one per axis leave the common
    // one inactive.
    const char* ResolutionOption(bool Y) const;

    // ---- scanning ----
    // Starts the first page; true at once while a page is under way. False when there is
    // no page or the device's frame is not one taken. The options cannot be read once a
    // scan runs: the resolution is read before.
    bool Start();
    // The next page of a feeder, once the last one was read to its end; false (and the scan
    // ended) when the feeder is empty, the page was not read to its end, or on failure.
    bool NextPage();
    // Ends the scan, and a feeder's run of pages.
    void Cancel();
    bool Scanning() const { return FScanning; }
    const SANE_Parameters& Params() const { return FParams; }
    // Of the pages scanned (0 when the device has no resolution).
    double XResolution() const { return FXRes; }
    double YResolution() const { return FYRes; }
    // Up to MaxRows whole rows of bytes_per_line bytes into Out; fewer at the end of the page.
    int ReadRows(uint8_t* Out, int MaxRows);
    int RowsRead() const { return FRows; }
    // Every row of the page was read.
    bool PageDone() const { return FDone; }
    // The device has sent the whole page (whole rows may remain to read).
    bool AtEnd() const { return FEof; }
    // Why the last page did not start or ended: SANE_STATUS_NO_DOCS for an empty feeder,
    // SANE_STATUS_EOF for a page read to its end, SANE_STATUS_INVAL for a frame not taken.
    SANE_Status LastStatus() const { return FStatus; }

private:
    bool StartPage();

    SANE_Handle FHandle = nullptr;
    bool FScanning = false;
    SANE_Parameters FParams{};
    double FXRes = 0, FYRes = 0;
    std::vector<uint8_t> FCarry;  // bytes read past the last whole row
    int FRows = 0;
    bool FEof = false;
    bool FDone = false;
    SANE_Status FStatus = SANE_STATUS_GOOD;
};

}  // namespace kxsane
