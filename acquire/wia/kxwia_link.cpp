// The I/O components' way to TKXWia.
#include "acquire/wia/kxwia.h"
#include "acquire/wia/kxwia_link.h"
#include "io/wialink.h"

namespace {

class TKXWiaLinkImpl final : public IKXWiaLink {
public:
    std::unique_ptr<TObject> Create(TObject* Owner, std::function<QWidget*()> FindWindow, TKXWia*& Wia) override
    {
        auto w = std::make_unique<TKXWia>(Owner);
        w->FindWindow = std::move(FindWindow);
        Wia = w.get();
        return w;
    }
    void SetProgress(TKXWia* Wia, std::function<bool(int)> Progress) override
    {
        Wia->OnTransferProgress = std::move(Progress);
    }
    bool Transfer(TKXWia* Wia, TKXBitmap* Target, bool Multi, const TKXTWMultiCallBack* PageCallBack) override
    {
        // Put back however the transfer ends.
        struct TRestore {
            TKXWia* W;
            TKXBitmap* Target;
            TKXWiaPageEvent Page;
            ~TRestore()
            {
                W->TargetBitmap = Target;
                W->OnPageAcquired = std::move(Page);
            }
        } restore{Wia, Wia->TargetBitmap, Wia->OnPageAcquired};
        Wia->TargetBitmap = Target;
        if (PageCallBack)
            Wia->OnPageAcquired = *PageCallBack;
        return Wia->Transfer(nullptr, Multi);
    }
    bool ConnectToUsingDialog(TKXWia* Wia) override { return Wia->ConnectToUsingDialog(); }
    bool SetDeviceProperty(TKXWia* Wia, int PropId, int Value) override
    {
        return Wia->SetDeviceProperty(static_cast<Kxwia::PROPID>(PropId), Value);
    }
};

}  // namespace

namespace Kxwia {

void KXInstallWia()
{
    static TKXWiaLinkImpl link;
    Kestrixio::KXSetWia(&link);
}

}  // namespace Kxwia
