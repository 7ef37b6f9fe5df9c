// The printer: one shared QPrinter behind the tool chain's printer object, with its page
// canvas, the printer set-up call and the reset to its default paper.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QPageLayout>
#include <QPageSize>

#include "platform/exceptions.h"
#include "platform/object.h"

class QPainter;
class QPrinter;
class QWidget;
class TCanvas;

// A print document that cannot start or go on; the message is the system's reason.
class EPrinter : public Exception { using Exception::Exception; };

class TPrinter : public TObject {
public:
    TPrinter();
    ~TPrinter() override;
    TPrinter(const TPrinter&) = delete;
    TPrinter& operator=(const TPrinter&) = delete;

    QPrinter* GetQPrinter() { return FPrinter.get(); }
    // The document's name, given to the system at BeginDoc.
    std::string Title;

    // Starts a document on the first page; raises EPrinter (with the system's reason) when
    // there is no printer or its output cannot be written. A print to a file goes to a new
    // file that replaces the old one only when the whole document was written.
    void BeginDoc();
    void NewPage();
    // Ends the document. A print to a file that could not be written whole leaves the old
    // file as it was, sets Aborted and raises EPrinter naming the file and the reason.
    void EndDoc();
    // Ends the document without printing it: a print to a file leaves the old file.
    void Abort();
    bool GetPrinting() const { return FPainter != nullptr; }
    // The last document was aborted or its file could not be written whole.
    bool GetAborted() const { return FAborted; }
    // The page's canvas (its copies reach the page while a document is open; outside one
    // it draws nothing). Its origin is the top-left corner of the printable area.
    TCanvas* GetCanvas();

    // The printable area in device pixels, and the device resolution.
    int GetPageWidth() const;
    int GetPageHeight() const;
    int GetLogPixelsX() const;
    int GetLogPixelsY() const;

    // The paper and orientation the printer starts with; Reset goes back to them.
    void SetDefaultPage(const QPageSize& PageSize, QPageLayout::Orientation Orientation);
    void ResetToDefaultPage();

private:
    struct TFileOutput;
    void StartFileOutput(const QString& FileName);
    std::string FinishFileOutput(bool Keep);

    std::unique_ptr<QPrinter> FPrinter;
    std::unique_ptr<TFileOutput> FOutput;
    bool FAborted = false;
    std::unique_ptr<QPainter> FPainter;
    std::unique_ptr<TCanvas> FCanvas;
    QPageSize FDefaultPageSize;
    QPageLayout::Orientation FDefaultOrientation = QPageLayout::Portrait;
};

// The shared printer, made on first use.
TPrinter* Printer();

// Points the shared printer at a PDF file with this paper, resolution and zero margins,
// which become its default page (tests and print-to-file).
void KXSetPrinterToPDF(const std::string& FileName, const QPageSize& PageSize, int Resolution);

// The printer set-up: Qt's print dialog on the shared printer unless another call is
// installed (nullptr restores the dialog). True when the user confirmed.
using TKXPrinterSetupFunc = std::function<bool(TPrinter* Printer, QWidget* Parent)>;
void KXSetPrinterSetup(TKXPrinterSetupFunc Func);
bool KXExecutePrinterSetup(QWidget* Parent);

namespace Kxcoreutils {
// Drops what a previous job left in the printer's settings: its default paper and
// orientation again.
void KXResetPrinter();
}  // namespace Kxcoreutils
