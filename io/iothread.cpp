// Background jobs of the I/O component.
#include "io/iothread.h"

#include <cstdio>

#include "io/kestrixio.h"

TKXIOThread::TKXIOThread(TKestrixIO* Owner, TKXIOMethodTypes Kind, std::function<void()> Call)
    : FOwner(Owner), FKind(Kind), FCall(std::move(Call))
{
}

TKXIOThread::~TKXIOThread()
{
    TerminateAndWait();
}

void TKXIOThread::Execute()
{
    if (FOwner->JobBegin(this)) {
        try {
            FCall();
        } catch (...) {
            std::fputs("Exception in TKXIOThread.Execute\n", stderr);
            std::fflush(stderr);
            FOwner->Aborting = true;
        }
    }
    // The captured arguments go now, on the job's thread, not when the owner reaps it.
    FCall = nullptr;
    FOwner->JobEnd(this);
}
