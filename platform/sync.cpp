// Threads and the GUI-thread hand-over.
#include "platform/sync.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

TThread::~TThread()
{
    TerminateAndWait();
}

void TThread::Start()
{
    if (FThread.joinable())
        return;
    FThread = std::thread([this] {
        try {
            Execute();
        } catch (...) {
            // A worker never takes the process down; its owner sees Finished.
        }
        FFinished = true;
        if (OnTerminate)
            OnTerminate(this);
    });
}

void TThread::WaitFor()
{
    if (FThread.joinable() && FThread.get_id() != std::this_thread::get_id())
        FThread.join();
}

void TThread::TerminateAndWait()
{
    Terminate();
    WaitFor();
}

bool isGuiThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

void runOnGuiThread(std::function<void()> Fn, bool Wait)
{
    if (!Fn)
        return;
    if (isGuiThread()) {
        Fn();
        return;
    }
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(Fn),
                              Wait ? Qt::BlockingQueuedConnection : Qt::QueuedConnection);
}
