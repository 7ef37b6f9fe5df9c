// SANE for the acquisition modules: the devices present, one opened device with its options
// by name and the values they allow, and its frames read as whole rows, page after page
// while a feeder has paper. Gray frames of 1, 8 or 16 bits and RGB frames of 8 or 16 bits
// in one pass are taken, when their rows hold their pixels.
#pragma once

#include <sane/sane.h>

#include <cstdint>
#include <string>
#include <vector>

#include "twain/sane/saneoptions.h"

namespace kxsane {

struct TDeviceInfo {
    std::string Name, Vendor, Model, Type;
};

// sane_init; false when SANE cannot start.
bool Init();
void Exit();
// The devices SANE finds (local ones only).
std::vector<TDeviceInfo> Devices();

class TDevice {
public:
    TDevice() = default;
    ~TDevice() { Close(); }
    TDevice(const TDevice&) = delete;
    TDevice& operator=(const TDevice&) = delete;

    bool Open(const std::string& Name);
    void Close();
    bool IsOpen() const { return FHandle != nullptr; }

    // ---- options, by their well-known names; inactive ones read as missing ----
    const SANE_Option_Descriptor* Option(const char* Name, SANE_Int* Index = nullptr) const;
    bool GetNumber(const char* Name, double& Value) const;
    bool SetNumber(const char* Name, double Value);
    std::string GetString(const char* Name) const;
    bool SetString(const char* Name, const std::string& Value);
    TAllowed Allowed(const char* Name) const;
    // The sources the device offers (none without a "source" option).
    std::vector<std::string> Sources() const;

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
};

}  // namespace kxsane
