// What the I/O components need of image acquisition through a provider (TKXWia,
// acquire/wia/kxwia.h): the acquisition layer makes the object and runs its calls, and
// installs itself at start.
#pragma once

#include <functional>
#include <memory>

#include "io/twainparams.h"

class QWidget;
class TKXBitmap;
class TKXWia;
class TObject;

class IKXWiaLink {
public:
    // A new object owned by the caller; Wia is the same object as a TKXWia.
    virtual std::unique_ptr<TObject> Create(TObject* Owner, std::function<QWidget*()> FindWindow, TKXWia*& Wia) = 0;
    virtual void SetProgress(TKXWia* Wia, std::function<bool(int)> Progress) = 0;
    // Transfer with no target item into Target; PageCallBack, when given, receives each page
    // in place of the object's own page event. Both are the object's only during the call.
    virtual bool Transfer(TKXWia* Wia, TKXBitmap* Target, bool Multi, const TKXTWMultiCallBack* PageCallBack) = 0;
    virtual bool ConnectToUsingDialog(TKXWia* Wia) = 0;
    virtual bool SetDeviceProperty(TKXWia* Wia, int PropId, int Value) = 0;

protected:
    ~IKXWiaLink() = default;
};

namespace Kestrixio {
void KXSetWia(IKXWiaLink* Link);
IKXWiaLink* KXGetWia();
}  // namespace Kestrixio
