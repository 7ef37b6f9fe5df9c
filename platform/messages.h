// Numbered window messages as posted Qt events: any thread posts, the target's thread
// handles them in order, and a target destroyed meanwhile never sees them.
#pragma once

#include <cstdint>

#include <QEvent>
#include <QObject>
#include <QPointer>

constexpr int WM_USER = 0x0400;
// The view messages: Update, DirectShow frame and graph notices, progress, finish work.
constexpr int KXM_UPDATE = WM_USER + 7000;  // 8024
constexpr int KXM_DSHOWNEWFRAME = 8025;
constexpr int KXM_DSHOWEVENT = 8026;
constexpr int KXM_PROGRESS = 8027;
constexpr int KXM_FINISHWORK = 8028;

// A message as its handler sees it.
struct TKXMessage {
    int Msg = 0;
    intptr_t WParam = 0;
    QObject* LParam = nullptr;  // nullptr also when the object has gone since posting
    intptr_t Result = 0;
};

// The event that carries a message; its type is the message number.
class TKXMessageEvent : public QEvent {
public:
    TKXMessageEvent(int Msg, intptr_t WParam, QObject* LParam);
    int Msg() const { return static_cast<int>(type()); }
    intptr_t WParam() const { return FWParam; }
    QObject* LParam() const { return FLParam.data(); }
    // The handler's answer, for KXSendMessage.
    intptr_t Result() const { return FResult; }
    void SetResult(intptr_t Value) { FResult = Value; }

private:
    intptr_t FWParam;
    QPointer<QObject> FLParam;
    intptr_t FResult = 0;
};

// Messages must lie in Qt's user event range (1000..65535); the view messages are
// reserved with Qt when the library starts (and on the first post).
void KXRegisterMessageNumbers();

// A target accepts posts only while registered; TKXControl registers itself for its
// lifetime. Other receivers (dialogs) register and unregister themselves; an object must
// unregister before it is destroyed.
void KXRegisterMessageTarget(QObject* Target);
void KXUnregisterMessageTarget(QObject* Target);
bool KXIsMessageTarget(const QObject* Target);

// Posts Msg to Target from any thread. False (nothing posted) for an unregistered or
// destroyed target or a number outside the user range.
bool KXPostMessage(QObject* Target, int Msg, intptr_t WParam = 0, QObject* LParam = nullptr);
// Delivers Msg at once on the calling (GUI) thread; the handler's Result, 0 when unhandled.
intptr_t KXSendMessage(QObject* Target, int Msg, intptr_t WParam = 0, QObject* LParam = nullptr);
