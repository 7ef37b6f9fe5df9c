// A file loaded through each entry point of both components that reads by name or by
// content: the one-image LoadFromFile, LoadFromFileAuto, LoadFromStream and LoadFromBuffer,
// and the many-image LoadFromFile and LoadFromFileAuto.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/bitmap.h"
#include "io/kestrixio.h"
#include "io/kestrixmio.h"
#include "platform/stream.h"
#include "test_support.h"
#include "view/kestrixmview.h"

namespace kxiotest {

// What a load gave: the flag, the reason and the pictures (the one-image load's, or every
// item of the many-image load).
struct TEntryLoad {
    bool Aborting = false;
    std::string Why;
    std::vector<std::unique_ptr<TKXBitmap>> Pictures;
};

enum class TLoadEntry { File, Auto, Stream, Buffer, MFile, MAuto };

struct TLoadEntryInfo {
    TLoadEntry Entry;
    const char* Name;
    bool Many;
};

inline const TLoadEntryInfo kLoadEntries[] = {
    {TLoadEntry::File, "LoadFromFile", false},        {TLoadEntry::Auto, "LoadFromFileAuto", false},
    {TLoadEntry::Stream, "LoadFromStream", false},    {TLoadEntry::Buffer, "LoadFromBuffer", false},
    {TLoadEntry::MFile, "many-image LoadFromFile", true}, {TLoadEntry::MAuto, "many-image LoadFromFileAuto", true},
};

// The file at Path through the entry point (the one-image component's first picture).
inline TEntryLoad LoadThrough(TLoadEntry Entry, const std::string& Path)
{
    TEntryLoad r;
    if (Entry == TLoadEntry::MFile || Entry == TLoadEntry::MAuto) {
        TKestrixMView view;
        TKestrixMIO* mio = view.GetKestrixMIO();
        if (Entry == TLoadEntry::MFile)
            mio->LoadFromFile(Path);
        else
            mio->LoadFromFileAuto(Path);
        r.Aborting = mio->Aborting;
        r.Why = mio->GetLoadFailure();
        for (int i = 0; i < view.GetImageCount(); ++i) {
            r.Pictures.push_back(std::make_unique<TKXBitmap>());
            view.CopyToKXBitmap(i, r.Pictures.back().get());
        }
        return r;
    }
    r.Pictures.push_back(std::make_unique<TKXBitmap>());
    TKestrixIO io;
    io.SetAttachedKXBitmap(r.Pictures.back().get());
    const std::string bytes = kxtest::ReadFileBytes(Path);
    switch (Entry) {
    case TLoadEntry::File: io.LoadFromFile(Path); break;
    case TLoadEntry::Auto: io.LoadFromFileAuto(Path); break;
    case TLoadEntry::Stream: {
        TFileStream f(Path, fmOpenRead);
        io.LoadFromStream(&f);
        break;
    }
    default: io.LoadFromBuffer(bytes.data(), static_cast<int64_t>(bytes.size()), 0); break;
    }
    r.Aborting = io.Aborting;
    r.Why = io.GetLoadFailure();
    return r;
}

}  // namespace kxiotest
