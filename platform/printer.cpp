// The shared printer over QPrinter.
#include "platform/printer.h"

#include <QMarginsF>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>

#include "platform/canvas.h"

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

TPrinter::TPrinter() : FPrinter(std::make_unique<QPrinter>(QPrinter::HighResolution))
{
    FDefaultPageSize = FPrinter->pageLayout().pageSize();
    FDefaultOrientation = FPrinter->pageLayout().orientation();
}

TPrinter::~TPrinter()
{
    if (FPainter && FPainter->isActive())
        FPainter->end();
}

void TPrinter::BeginDoc()
{
    if (FPainter)
        throw EPrinter("Printing in progress");
    FPrinter->setDocName(QString::fromStdString(Title));
    auto painter = std::make_unique<QPainter>();
    QString reason;
    gBeginMessages = &reason;
    const QtMessageHandler old = qInstallMessageHandler(CollectMessage);
    const bool ok = painter->begin(FPrinter.get());
    qInstallMessageHandler(old);
    gBeginMessages = nullptr;
    if (!ok) {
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
