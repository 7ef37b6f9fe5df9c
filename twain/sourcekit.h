// What every source module needs alike: FIX32 values, its identity, the events it posts
// through the application's window record from a thread of its own, and the recognition of
// those events when the application hands them back.
#pragma once

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "platform/twain.h"

namespace kxds {

inline TW_UINT32 FixBits(double V)
{
    const int32_t v = static_cast<int32_t>(std::lround(V * 65536.0));
    TW_FIX32 f{static_cast<TW_INT16>(v >> 16), static_cast<TW_UINT16>(v & 0xffff)};
    TW_UINT32 r;
    std::memcpy(&r, &f, 4);
    return r;
}

inline double FixValue(TW_UINT32 R)
{
    TW_FIX32 f;
    std::memcpy(&f, &R, 4);
    return f.Whole + f.Frac / 65536.0;
}

inline void FillIdentity(pTW_IDENTITY Id, const std::string& Name, const char* Maker, const char* Family)
{
    std::memset(Id, 0, sizeof *Id);
    Id->Version.MajorNum = 1;
    Id->ProtocolMajor = 1;
    Id->ProtocolMinor = 9;
    Id->SupportedGroups = DG_CONTROL | DG_IMAGE;
    std::snprintf(Id->Manufacturer, sizeof Id->Manufacturer, "%s", Maker);
    std::snprintf(Id->ProductFamily, sizeof Id->ProductFamily, "%s", Family);
    std::memcpy(Id->ProductName, Name.data(), std::min<size_t>(Name.size(), 32));
}

// The application's window for events, learned at MSG_ENABLEDS, and the thread that posts.
class TPoster {
public:
    ~TPoster() { Join(); }
    void Attach(const TW_USERINTERFACE* UI, TW_UINT32 SourceId)
    {
        FHas = false;
        FId = SourceId;
        if (auto* w = UI ? static_cast<const KXTW_WINDOW*>(UI->hParent) : nullptr; w && w->Magic == KXTW_WINDOW_MAGIC) {
            FWindow = *w;
            FHas = true;
        }
    }
    void Post(TW_UINT16 Msg)
    {
        if (!FHas || !FWindow.Post)
            return;
        Join();
        const KXTW_WINDOW w = FWindow;
        const uintptr_t wp = static_cast<uintptr_t>(FId) << 16 | Msg;
        FThread = std::thread([w, wp] {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            w.Post(w.Context, wp);
        });
    }
    void Join()
    {
        if (FThread.joinable())
            FThread.join();
    }
    // MSG_PROCESSEVENT: TWRC_DSEVENT with the event for one of ours, else TWRC_NOTDSEVENT.
    TW_UINT16 Recognise(pTW_EVENT Ev) const
    {
        if (!Ev)
            return TWRC_NOTDSEVENT;
        Ev->TWMessage = MSG_NULL;
        auto* m = static_cast<const KXTW_WINMSG*>(Ev->pEvent);
        if (!m || !FHas || m->Message != FWindow.Message || (m->WParam >> 16) != FId)
            return TWRC_NOTDSEVENT;
        Ev->TWMessage = static_cast<TW_UINT16>(m->WParam & 0xffff);
        return TWRC_DSEVENT;
    }

private:
    KXTW_WINDOW FWindow{};
    bool FHas = false;
    TW_UINT32 FId = 0;
    std::thread FThread;
};

}  // namespace kxds
