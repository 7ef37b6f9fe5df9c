// The view's I/O companion.
#include <QPointer>

#include "io/kestrixio.h"
#include "view/kestrixview.h"

void TKestrixView::TKXIODeleter::operator()(TKestrixIO* IO) const
{
    delete IO;
}

TKestrixIO* TKestrixView::GetKestrixIO()
{
    if (!FIO) {
        FIO.reset(new TKestrixIO());
        FIO->SetAttachedKestrix(this);
        // The companion reports through the view's events as they are when it reports,
        // so a later SetOnProgress or SetOnFinishWork on the view reaches it too.
        QPointer<TKestrixView> self(this);
        FIO->OnProgress = [self](TObject* Sender, int Percent) {
            if (TKestrixView* v = self.data())
                if (TKXProgressEvent e = v->GetOnProgress())
                    e(Sender, Percent);
        };
        FIO->OnFinishWork = [self](TObject* Sender) {
            if (TKestrixView* v = self.data())
                if (TKXViewNotifyEvent e = v->GetOnFinishWork())
                    e(Sender);
        };
    }
    return FIO.get();
}
