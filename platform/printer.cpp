// The shared printer over QPrinter.
#include "platform/printer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include <QMarginsF>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>

#include "platform/canvas.h"
#include "platform/safefile.h"

namespace {

std::unique_ptr<TPrinter>& SharedPrinter()
{
    static std::unique_ptr<TPrinter> printer;
    return printer;
}

TKXPrinterSetupFunc& SetupFunc()
{
    static TKXPrinterSetupFunc func;
    return func;
}

// The warnings Qt gives while a document starts: the reason it could not.
QString* gBeginMessages = nullptr;
void CollectMessage(QtMsgType, const QMessageLogContext&, const QString& Message)
{
    if (gBeginMessages) {
        if (!gBeginMessages->isEmpty())
            gBeginMessages->append(' ');
        gBeginMessages->append(Message.trimmed());
    }
}

}  // namespace

// A print to a file. The printer opens its output by name and never says when a write
// failed, so it writes into a pipe instead, and a thread of its own copies every byte into
// a new file that replaces the named one only once all were written.
struct TPrinter::TFileOutput {
    QString Name;  // the printer's output name, given back at the end
    std::unique_ptr<TKXSafeFileWriter> File;
    int ReadEnd = -1, WriteEnd = -1;
    std::thread Copier;
    std::string Failure;  // the first write that failed, naming the file and the reason
};

TPrinter::TPrinter() : FPrinter(std::make_unique<QPrinter>(QPrinter::HighResolution))
{
    FDefaultPageSize = FPrinter->pageLayout().pageSize();
    FDefaultOrientation = FPrinter->pageLayout().orientation();
}

TPrinter::~TPrinter()
{
    if (FPainter && FPainter->isActive())
        FPainter->end();
    FinishFileOutput(false);
}

void TPrinter::StartFileOutput(const QString& FileName)
{
    auto out = std::make_unique<TFileOutput>();
    out->Name = FileName;
    try {
        out->File = std::make_unique<TKXSafeFileWriter>(FileName.toStdString());
    } catch (const EStreamError& e) {
        throw EPrinter(e.what());
    }
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw EPrinter(std::strerror(errno));
    out->ReadEnd = ends[0];
    out->WriteEnd = ends[1];
    TFileOutput* o = out.get();
    out->Copier = std::thread([o] {
        std::vector<char> buffer(1 << 16);
        for (;;) {
            const ssize_t n = ::read(o->ReadEnd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            // After a failure the rest is only drained: the printer must never wait.
            if (o->Failure.empty() && o->File->Stream()->Write(buffer.data(), n) != n) {
                o->Failure = o->File->Stream()->WriteFailure();
                if (o->Failure.empty())
                    o->Failure = "Cannot write \"" + o->Name.toStdString() + "\"";
            }
        }
    });
    FOutput = std::move(out);
    FPrinter->setOutputFileName(QStringLiteral("/proc/self/fd/%1").arg(ends[1]));
}

std::string TPrinter::FinishFileOutput(bool Keep)
{
    const std::unique_ptr<TFileOutput> out = std::move(FOutput);
    if (!out)
        return std::string();
    // The printer has closed its end of the pipe: the copier sees the end once this goes.
    ::close(out->WriteEnd);
    out->Copier.join();
    ::close(out->ReadEnd);
    FPrinter->setOutputFileName(out->Name);
    std::string failure = out->Failure;
    if (Keep && failure.empty()) {
        try {
            out->File->Commit();
        } catch (const Exception& e) {
            failure = e.what();
        }
    }
    out->File->Discard();
    return failure;
}

void TPrinter::BeginDoc()
{
    if (FPainter)
        throw EPrinter("Printing in progress");
    FAborted = false;
    FPrinter->setDocName(QString::fromStdString(Title));
    if (!FPrinter->outputFileName().isEmpty())
        StartFileOutput(FPrinter->outputFileName());
    auto painter = std::make_unique<QPainter>();
    QString reason;
    gBeginMessages = &reason;
    const QtMessageHandler old = qInstallMessageHandler(CollectMessage);
    const bool ok = painter->begin(FPrinter.get());
    qInstallMessageHandler(old);
    gBeginMessages = nullptr;
    if (!ok) {
        FinishFileOutput(false);
        if (reason.isEmpty())
            reason = FPrinter->outputFileName().isEmpty() && FPrinter->printerName().isEmpty()
                         ? QStringLiteral("There is no default printer currently selected")
                         : QStringLiteral("The printer could not start the document");
        throw EPrinter(reason.toStdString());
    }
    // Images keep their exact pixels in a PDF or PostScript page.
    painter->setRenderHint(QPainter::LosslessImageRendering, true);
    painter->setRenderHint(QPainter::SmoothPixmapTransform, false);
    FPainter = std::move(painter);
    GetCanvas()->SetPainter(FPainter.get(), GetPageWidth(), GetPageHeight(), GetLogPixelsX(), GetLogPixelsY());
}

void TPrinter::NewPage()
{
    if (!FPainter)
        throw EPrinter("Printer is not currently printing");
    FPrinter->newPage();
}

void TPrinter::EndDoc()
{
    if (!FPainter)
        throw EPrinter("Printer is not currently printing");
    GetCanvas()->SetPainter(nullptr, 0, 0, 0, 0);
    FPainter->end();
    FPainter.reset();
    const std::string failure = FinishFileOutput(true);
    if (!failure.empty()) {
        FAborted = true;
        throw EPrinter(failure);
    }
}

void TPrinter::Abort()
{
    if (!FPainter)
        return;
    if (!FOutput)
        FPrinter->abort();  // a printer drops the job
    GetCanvas()->SetPainter(nullptr, 0, 0, 0, 0);
    FPainter->end();
    FPainter.reset();
    FinishFileOutput(false);
    FAborted = true;
}

TCanvas* TPrinter::GetCanvas()
{
    if (!FCanvas)
        FCanvas = std::make_unique<TCanvas>();
    return FCanvas.get();
}

int TPrinter::GetPageWidth() const
{
    return FPrinter->pageLayout().paintRectPixels(FPrinter->resolution()).width();
}

int TPrinter::GetPageHeight() const
{
    return FPrinter->pageLayout().paintRectPixels(FPrinter->resolution()).height();
}

int TPrinter::GetLogPixelsX() const { return FPrinter->resolution(); }
int TPrinter::GetLogPixelsY() const { return FPrinter->resolution(); }

void TPrinter::SetDefaultPage(const QPageSize& PageSize, QPageLayout::Orientation Orientation)
{
    FDefaultPageSize = PageSize;
    FDefaultOrientation = Orientation;
    ResetToDefaultPage();
}

void TPrinter::ResetToDefaultPage()
{
    if (FPainter)
        return;  // not in the middle of a document
    FPrinter->setPageSize(FDefaultPageSize);
    FPrinter->setPageOrientation(FDefaultOrientation);
}

TPrinter* Printer()
{
    auto& p = SharedPrinter();
    if (!p)
        p = std::make_unique<TPrinter>();
    return p.get();
}

void KXSetPrinterToPDF(const std::string& FileName, const QPageSize& PageSize, int Resolution)
{
    TPrinter* p = Printer();
    QPrinter* q = p->GetQPrinter();
    q->setOutputFormat(QPrinter::PdfFormat);
    q->setOutputFileName(QString::fromStdString(FileName));
    q->setResolution(Resolution);
    q->setFullPage(false);
    q->setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
    p->SetDefaultPage(PageSize, QPageLayout::Portrait);
}

void KXSetPrinterSetup(TKXPrinterSetupFunc Func) { SetupFunc() = std::move(Func); }

bool KXExecutePrinterSetup(QWidget* Parent)
{
    if (SetupFunc())
        return SetupFunc()(Printer(), Parent);
    QPrintDialog dialog(Printer()->GetQPrinter(), Parent);
    return dialog.exec() == QDialog::Accepted;
}

namespace Kxcoreutils {

void KXResetPrinter() { Printer()->ResetToDefaultPage(); }

}  // namespace Kxcoreutils
