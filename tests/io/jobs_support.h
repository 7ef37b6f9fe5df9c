// Loads on job threads: two components with views of their own load one file each at once;
// each image must equal the same file loaded on the calling thread.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QWidget>

#include <functional>
#include <string>

#include "core/bitmap.h"
#include "io/kestrixio.h"
#include "view/kestrixview.h"

namespace kxjobs {

inline bool SameImage(TKXBitmap* A, TKXBitmap* B)
{
    if (A->GetWidth() != B->GetWidth() || A->GetHeight() != B->GetHeight() ||
        A->GetPixelFormat() != B->GetPixelFormat() || A->GetWidth() < 1)
        return false;
    for (int y = 0; y < A->GetHeight(); ++y)
        for (int x = 0; x < A->GetWidth(); ++x)
            if (!(A->GetPixels(x, y) == B->GetPixels(x, y)))
                return false;
    return true;
}

// Load starts a load of File on IO (Async tells whether IO runs it as a job); Check then sees
// each view's component and image once its job has finished and its image matched.
inline void LoadTwoAtOnce(const std::string (&Files)[2],
                          const std::function<void(TKestrixIO* IO, const std::string& File, bool Async)>& Load,
                          const std::function<void(int Index, TKestrixIO* IO, TKXBitmap* Image)>& Check = {})
{
    QWidget parent;
    TKestrixView* views[2] = {new TKestrixView(nullptr, &parent), new TKestrixView(nullptr, &parent)};
    int finished = 0;
    for (TKestrixView* v : views) {
        v->SetOnFinishWork([&](TObject*) { ++finished; });
        v->GetKestrixIO()->SetAsyncMode(true);
    }
    Load(views[0]->GetKestrixIO(), Files[0], true);
    Load(views[1]->GetKestrixIO(), Files[1], true);
    QElapsedTimer t;
    t.start();
    while (finished < 2 && t.elapsed() < 120000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(finished, 2);
    for (int i = 0; i < 2 && finished == 2; ++i) {
        SCOPED_TRACE(Files[i]);
        TKestrixIO* io = views[i]->GetKestrixIO();
        io->WaitThreads(false);
        EXPECT_FALSE(io->Aborting);
        TKXBitmap sync;
        TKestrixIO plain;
        plain.SetAttachedKXBitmap(&sync);
        Load(&plain, Files[i], false);
        EXPECT_FALSE(plain.Aborting);
        EXPECT_TRUE(SameImage(views[i]->GetKXBitmap(), &sync));
        if (Check)
            Check(i, io, views[i]->GetKXBitmap());
    }
    delete views[0];
    delete views[1];
}

}  // namespace kxjobs
