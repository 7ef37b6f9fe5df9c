// Posted messages: order across threads, delivery on the GUI thread, nothing for a
// destroyed target, and the numbers and parameters as the handlers see them.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QPointer>
#include <QThread>

#include "platform/control.h"
#include "platform/messages.h"

namespace {

struct TReceived {
    int Msg;
    intptr_t WParam;
    QObject* LParam;
    bool OnGuiThread;
};

std::atomic<int> gDelivered{0};

class TReceiver : public TKXControl {
public:
    std::vector<TReceived> Got;

protected:
    void WndMessage(TKXMessage& m) override
    {
        Got.push_back({m.Msg, m.WParam, m.LParam, QThread::currentThread() == qApp->thread()});
        ++gDelivered;
        m.Result = m.WParam * 2;
    }
};

// Runs the event loop until Done, a bounded number of passes.
template <typename Pred>
void Pump(Pred Done)
{
    for (int i = 0; i < 10000 && !Done(); ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents);
}

TEST(KXPostMessage, MessagesFromAWorkerArriveInOrderOnTheGuiThread)
{
    TReceiver r;
    constexpr int kCount = 300;
    std::thread worker([&] {
        for (int i = 0; i < kCount; ++i)
            ASSERT_TRUE(KXPostMessage(&r, i % 3 == 2 ? KXM_FINISHWORK : KXM_PROGRESS, i));
    });
    worker.join();
    ASSERT_TRUE(KXPostMessage(&r, KXM_UPDATE));
    Pump([&] { return r.Got.size() == kCount + 1; });
    ASSERT_EQ(r.Got.size(), size_t(kCount + 1));
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(r.Got[i].WParam, i);
        EXPECT_EQ(r.Got[i].Msg, i % 3 == 2 ? KXM_FINISHWORK : KXM_PROGRESS);
        EXPECT_TRUE(r.Got[i].OnGuiThread);
    }
    EXPECT_EQ(r.Got.back().Msg, 8024);
}

TEST(KXPostMessage, ADestroyedTargetGetsNothing)
{
    gDelivered = 0;
    auto* r = new TReceiver;
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(KXPostMessage(r, KXM_PROGRESS, i));
    QObject* gone = r;
    delete r;
    EXPECT_FALSE(KXPostMessage(gone, KXM_PROGRESS, 9));
    EXPECT_FALSE(KXIsMessageTarget(gone));
    QCoreApplication::processEvents();
    EXPECT_EQ(gDelivered, 0);

    // A worker posting while the target goes: every post either lands before the end or
    // is refused, and nothing reaches the freed object.
    gDelivered = 0;
    auto* r2 = new TReceiver;
    std::atomic<int> posted{0};
    std::atomic<bool> refused{false};
    std::thread worker([&] {
        for (int i = 0; i < 1000000 && !refused; ++i) {
            if (KXPostMessage(r2, KXM_PROGRESS, i))
                ++posted;
            else
                refused = true;
        }
    });
    while (posted < 100 && !refused)
        std::this_thread::yield();
    delete r2;
    worker.join();
    EXPECT_TRUE(refused);
    QCoreApplication::processEvents();
    EXPECT_EQ(gDelivered, 0);
}

TEST(KXPostMessage, ParametersNumbersAndSentMessages)
{
    TReceiver r;
    auto* obj = new QObject;
    QObject keep;
    ASSERT_TRUE(KXPostMessage(&r, KXM_DSHOWEVENT, -7, obj));
    ASSERT_TRUE(KXPostMessage(&r, KXM_DSHOWNEWFRAME, 1, &keep));
    delete obj;  // gone before delivery: the handler sees nullptr
    Pump([&] { return r.Got.size() == 2; });
    ASSERT_EQ(r.Got.size(), 2u);
    EXPECT_EQ(r.Got[0].Msg, 8026);
    EXPECT_EQ(r.Got[0].WParam, -7);
    EXPECT_EQ(r.Got[0].LParam, nullptr);
    EXPECT_EQ(r.Got[1].LParam, &keep);

    // Numbers outside Qt's user range, unregistered targets and null are refused.
    EXPECT_FALSE(KXPostMessage(&r, 999));
    EXPECT_FALSE(KXPostMessage(&r, 65536));
    EXPECT_FALSE(KXPostMessage(nullptr, KXM_UPDATE));
    QObject plain;
    EXPECT_FALSE(KXPostMessage(&plain, KXM_UPDATE));
    // Our numbers are reserved with Qt.
    KXRegisterMessageNumbers();
    EXPECT_NE(QEvent::registerEventType(KXM_UPDATE), KXM_UPDATE);

    // Sent at once, with the handler's answer.
    EXPECT_EQ(KXSendMessage(&r, KXM_PROGRESS, 21), 42);
    EXPECT_EQ(r.Got.back().WParam, 21);
    EXPECT_EQ(KXSendMessage(&plain, KXM_PROGRESS, 21), 0);
}

TEST(KXPostMessage, OtherReceiversRegisterThemselves)
{
    struct TPlain : QObject {
        int Count = 0;
        bool event(QEvent* e) override
        {
            if (auto* m = dynamic_cast<TKXMessageEvent*>(e)) {
                Count += int(m->WParam());
                return true;
            }
            return QObject::event(e);
        }
    } plain;
    KXRegisterMessageTarget(&plain);
    EXPECT_TRUE(KXPostMessage(&plain, KXM_FINISHWORK, 5));
    Pump([&] { return plain.Count == 5; });
    EXPECT_EQ(plain.Count, 5);
    KXUnregisterMessageTarget(&plain);
    EXPECT_FALSE(KXPostMessage(&plain, KXM_FINISHWORK, 5));
}

}  // namespace
