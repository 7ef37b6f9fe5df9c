// Numbered messages posted as Qt events, with a registry of live targets so that a post
// racing a destruction is dropped instead of reaching a freed object.
#include "platform/messages.h"

#include <mutex>
#include <unordered_set>

#include <QCoreApplication>
#include <QPointer>

#include "platform/sync.h"

namespace {

std::mutex gTargetsLock;
std::unordered_set<const QObject*>& Targets()
{
    static std::unordered_set<const QObject*> targets;
    return targets;
}

bool InUserRange(int Msg) { return Msg >= QEvent::User && Msg <= QEvent::MaxUser; }

}  // namespace

TKXMessageEvent::TKXMessageEvent(int Msg, intptr_t WParam, QObject* LParam)
    : QEvent(static_cast<QEvent::Type>(Msg)), FWParam(WParam), FLParam(LParam)
{
}

void KXRegisterMessageNumbers()
{
    KXStartGuiQueue();
    static std::once_flag once;
    std::call_once(once, [] {
        // Reserve our numbers so that no other part of the program is handed them.
        for (int m = KXM_UPDATE; m <= KXM_FINISHWORK; ++m)
            QEvent::registerEventType(m);
    });
}

void KXRegisterMessageTarget(QObject* Target)
{
    if (!Target)
        return;
    std::lock_guard<std::mutex> lock(gTargetsLock);
    Targets().insert(Target);
}

void KXUnregisterMessageTarget(QObject* Target)
{
    std::lock_guard<std::mutex> lock(gTargetsLock);
    Targets().erase(Target);
}

bool KXIsMessageTarget(const QObject* Target)
{
    std::lock_guard<std::mutex> lock(gTargetsLock);
    return Targets().count(Target) != 0;
}

bool KXPostMessage(QObject* Target, int Msg, intptr_t WParam, QObject* LParam)
{
    if (!Target || !InUserRange(Msg) || !QCoreApplication::instance())
        return false;
    KXRegisterMessageNumbers();
    // Checked under the lock: a target unregisters (under it) before it is destroyed.
    std::lock_guard<std::mutex> lock(gTargetsLock);
    if (!Targets().count(Target))
        return false;
    // Every message travels through the GUI-thread work queue, in posting order with the
    // other work handed over, and is delivered there only if its target still lives.
    postToGuiThread([target = QPointer<QObject>(Target), Msg, WParam, lp = QPointer<QObject>(LParam)] {
        QObject* t = target.data();
        if (!t || !KXIsMessageTarget(t))
            return;
        TKXMessageEvent e(Msg, WParam, lp.data());
        QCoreApplication::sendEvent(t, &e);
    });
    return true;
}

intptr_t KXSendMessage(QObject* Target, int Msg, intptr_t WParam, QObject* LParam)
{
    if (!Target || !InUserRange(Msg) || !KXIsMessageTarget(Target))
        return 0;
    KXRegisterMessageNumbers();
    TKXMessageEvent e(Msg, WParam, LParam);
    QCoreApplication::sendEvent(Target, &e);
    return e.Result();
}
