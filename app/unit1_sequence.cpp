// The second half of the main form: building the morph sequence into the frame strip,
// the preview with its scroll bar, the player, the one build at start and saving the
// frames as an animation.
#include "app/unit1.h"

#include <QCheckBox>
#include <QLabel>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <iostream>
#include <new>
#include <string>

#include "app/appservices.h"
#include "platform/updown.h"
#include "core/bitmap.h"
#include "dialogs/savedialog.h"
#include "io/kestrixmio.h"
#include "platform/bitmap.h"
#include "platform/canvas.h"
#include "platform/color.h"
#include "platform/exceptions.h"
#include "platform/system.h"
#include "proc/resample.h"
#include "view/kestrixmview.h"
#include "view/kestrixvect.h"
#include "view/kestrixview.h"


using namespace Lineshift;

namespace {

// The animation entries of the save dialog: five, the first selected.
constexpr const char* kAnimationFilter =
    "Animated GIF (GIF)|*.gif|Video for Windows (AVI)|*.avi|MultiPage TIFF (TIF)|*.tif"
    "|MultiPage PCX (DCX)|*.dcx|Portable Document (PDF)|*.pdf";

// A label sized to its text, growing from its left edge as an auto-sized label does.
void SetCaption(QLabel* Label, const QString& Text)
{
    Label->setText(Text);
    const int need = Label->sizeHint().width();
    if (need > Label->width())
        Label->resize(need, Label->height());
}

constexpr const char* kBannerLine1 = "Building sequence...";
constexpr const char* kBannerLine2 = "Wait, please...";

// The banner's font size: 18, or less where the font at hand would not fit its first line
// into a picture Width wide.
int BannerFontSize(TCanvas* Canvas, int Width)
{
    int size = 18;
    for (; size > 8; --size) {
        Canvas->GetFont()->SetSize(size);
        if (20 + Canvas->TextWidth(kBannerLine1) <= Width - 4)
            break;
    }
    return size;
}

// The frames from First on take the size of frame First. A sequence ends on the source's
// size; the run back from a target of another size has the target's, and is stretched as
// the AVI writer stretches it, so that every frame of a saved animation has one size.
void FitFramesToTheFirst(TKestrixMView* Strip, int First)
{
    const int w = Strip->GetImageWidth(First), h = Strip->GetImageHeight(First);
    for (int i = First + 1; i < Strip->GetImageCount(); ++i) {
        if (Strip->GetImageWidth(i) == w && Strip->GetImageHeight(i) == h)
            continue;
        TKXBitmap frame;
        Strip->CopyToKXBitmap(i, &frame);
        TKXBitmap fitted(w, h, frame.GetPixelFormat());
        Kestrixproc::_KXBmpStretchEx(&frame, &fitted);
        Strip->SetKXBitmapEx(i, &fitted);
    }
}

}  // namespace

void TForm1::ShowBuildingBanner()
{
    KestrixView1->SetZoom(100);
    // The banner gets a picture of the preview's own size: the picture before it (the
    // small empty one at start, or a frame) would clip it or be stretched by a later Fit.
    const int w = std::max(1, KestrixView1->GetClientWidth()), h = std::max(1, KestrixView1->GetClientHeight());
    TKXBitmap* picture = KestrixView1->GetKXBitmap();
    if (picture->GetWidth() != w || picture->GetHeight() != h || picture->GetPixelFormat() != kx24RGB)
        picture->Allocate(w, h, kx24RGB);
    KestrixView1->Clear();
    if (TBitmap* image = KestrixView1->GetFBitmap()) {
        TCanvas* canvas = image->GetCanvas();
        canvas->GetFont()->SetColor(clBlue);
        canvas->GetBrush()->SetColor(clBtnFace);
        canvas->GetFont()->SetSize(BannerFontSize(canvas, w));
        canvas->TextOut(20, 80, kBannerLine1);
        canvas->TextOut(50, 120, kBannerLine2);
    }
    KestrixView1->Update();
}

void TForm1::ShowBuildingProgress(int Done, int Total)
{
    TBitmap* image = KestrixView1->GetFBitmap();
    if (!image)
        return;
    TCanvas* canvas = image->GetCanvas();
    // Below the banner's second line, so that the two never overlap.
    canvas->GetFont()->SetSize(BannerFontSize(canvas, image->GetWidth()));
    const int top = 120 + canvas->TextHeight(kBannerLine2) + 4;
    canvas->GetFont()->SetColor(clBlue);
    canvas->GetFont()->SetSize(12);
    canvas->GetBrush()->SetColor(clBtnFace);
    const std::string text = std::to_string(Done) + " of " + std::to_string(Total) + " images";
    const int th = canvas->TextHeight(text);
    const int y = std::max(top, std::min(160, image->GetHeight() - th));
    canvas->FillRect(TRect{50, y, 50 + 2 * canvas->TextWidth(text), y + th});
    canvas->TextOut(50, y, text);
    KestrixView1->Update();
    // Painted now: the build keeps the event loop until it ends.
    KestrixView1->FlushPaint();
    KestrixView1->viewport()->repaint();
}

void TForm1::ShowFrameAfterFailedBuild()
{
    // The frame at the bar's position, whole as before the build; without one the banner
    // goes and the preview is empty again.
    if (CurrentFrame->value() >= 0 && CurrentFrame->value() < KestrixMView1->GetImageCount()) {
        CurrentFrameChange(CurrentFrame);
        KestrixView1->Fit();
    } else {
        KestrixView1->Clear();
    }
}

bool TForm1::CheckLinePairLimit()
{
    // The field warp takes at most 100 pairs; more would build nothing (or worse), so
    // the user hears why and the strip, the preview and the player stay as they are.
    if (SourceView->GetObjCount() <= kMaxLinePairs && TargetView->GetObjCount() <= kMaxLinePairs)
        return true;
    MessageBox(kTooManyLinesMessage, "", MB_OK);
    return false;
}

void TForm1::CreateSequenceButtonClick(QObject*)
{
    if (!CheckLinePairLimit())
        return;
    THourGlass wait;  // back to the default cursor on every way out
    ShowBuildingBanner();
    ProcessMessages();
    const int n = FramesCount->GetPosition();
    const bool symmetric = CheckBox1->isChecked();
    // The new images go behind the old ones, which are deleted only once the build has
    // succeeded: a build refused for want of room or failing part way leaves the strip as
    // it was.
    TKestrixMView* strip = KestrixMView1;
    const int old = strip->GetImageCount();
    const int oldSelected = strip->GetSelectedItem();
    const int total = (symmetric ? 2 : 1) * (std::max(n, 1) + 1);
    strip->SetOnProgress(
        [this, strip, old, total](TObject*, int) { ShowBuildingProgress(strip->GetImageCount() - old, total); });
    std::string reason;  // what the user is told when room, memory or the disk ran out
    bool failed = false;
    try {
        strip->CheckMorphingRoom(SourceView, TargetView, n, symmetric ? 2 : 1);
        strip->CreateMorphingSequence(SourceView, TargetView, n);
        if (symmetric) {
            strip->CreateMorphingSequence(TargetView, SourceView, n);
            if (strip->GetImageCount() > old)
                FitFramesToTheFirst(strip, old);
        }
    } catch (const EOutOfMemory& e) {
        reason = e.what();
    } catch (const EWriteError& e) {
        reason = e.what();
    } catch (const std::bad_alloc&) {
        reason = "Not enough memory to build the sequence";
    } catch (const std::exception& e) {
        std::cerr << "Lineshift: building the sequence failed: " << e.what() << std::endl;
        failed = true;
    } catch (...) {
        std::cerr << "Lineshift: building the sequence failed" << std::endl;
        failed = true;
    }
    strip->SetOnProgress(nullptr);
    if (!reason.empty() || failed) {
        // Failed part way (or refused for want of room): the strip stays as it was, and
        // its frame replaces the banner.
        strip->DeleteImagesFrom(old, oldSelected);
        SetScreenCursor(crDefault);
        ShowFrameAfterFailedBuild();
        if (reason.empty()) {
            MessageBox(kLinesMessage, "", MB_OK);
        } else {
            std::cerr << "Lineshift: the sequence was not built: " << reason << std::endl;
            MessageBox("The sequence was not built. " + reason + ".", "", MB_OK);
        }
        return;
    }
    if (strip->GetImageCount() == old) {
        // Nothing to build from these views: the strip ends empty, as when it is cleared
        // before a build.
        strip->Clear();
        SetScreenCursor(crDefault);
        ShowFrameAfterFailedBuild();
        MessageBox(kLinesMessage, "", MB_OK);
        return;
    }
    for (int i = old - 1; i >= 0; --i)
        strip->DeleteImageNU(i);
    strip->SetViewXY(0, 0);
    strip->Update();
    // The index of the strip's last image.
    CurrentFrame->setMaximum(symmetric ? 2 * n + 1 : n);
    CurrentFrame->setValue(0);
    // Called directly: an unchanged position fires no change.
    CurrentFrameChange(CurrentFrame);
    // Fitted once the first frame is in the preview: fitting the banner's picture would
    // show the frame at the banner's scale.
    KestrixView1->Fit();
    SpeedButton6->setEnabled(true);
}

void TForm1::CurrentFrameChange(QObject*)
{
    const int pos = CurrentFrame->value();
    // A position without a frame (no sequence yet, or a build that failed) shows nothing
    // and says nothing: the preview and the label keep what they show.
    if (pos < 0 || pos >= KestrixMView1->GetImageCount())
        return;
    KestrixMView1->CopyToKXBitmap(pos, KestrixView1->GetKXBitmap());
    KestrixView1->Update();
    SetCaption(Label4, QStringLiteral("Frame: %1").arg(pos));
}

void TForm1::Timer1Timer(QObject*)
{
    const int count = KestrixMView1->GetImageCount();
    const int pos = CurrentFrame->value();
    // Stops on the last frame; also where the bar can go no further or stands past the
    // strip's end, so the player never ticks on without a frame to show.
    if (count == 0 || pos + 1 >= count || pos >= CurrentFrame->maximum()) {
        Timer1->stop();
        return;
    }
    CurrentFrame->setValue(pos + 1);
}

void TForm1::SpeedButton6Click(QObject*)
{
    // Play stays enabled after a build that failed, but there is nothing to play.
    if (KestrixMView1->GetImageCount() == 0)
        return;
    KestrixView1->Fit();
    CurrentFrame->setValue(0);
    Timer1->start();
}

void TForm1::Timer2Timer(QObject* Sender)
{
    Timer2->stop();
    if (!CheckLinePairLimit())
        return;
    ShowBuildingBanner();
    ProcessMessages();
    CreateSequenceButtonClick(Sender);
    ProcessMessages();
    KestrixView1->Fit();
    Timer1->start();
}

std::string TForm1::ExecuteSaveAnimationDialog()
{
    SaveKestrixDialog1->SetFileName("Untitled.gif");
    SaveKestrixDialog1->SetFilter(kAnimationFilter);
    if (!SaveKestrixDialog1->Execute())
        return "";
    return SaveKestrixDialog1->GetFileName();
}

namespace {

// The message of a save that failed, with what stopped the writer when it knows: "The
// animation could not be saved to "a.gif": No space left on device."
std::string NotSavedText(const std::string& FileName, const std::string& Why)
{
    std::string text = std::string(kNotSavedMessage) + "\"" + FileName + "\"";
    if (Why.empty())
        return text;
    const std::string named = "Cannot write \"" + FileName + "\": ";
    text += Why.rfind(named, 0) == 0 ? ": " + Why.substr(named.size()) : ". " + Why;
    return text.back() == '.' ? text : text + '.';
}

}  // namespace

bool TForm1::SaveAnimation(const std::string& FileName)
{
    // The writer builds a new file beside the target and puts it in place only when the
    // whole animation was written; a refused name or a failed write sets Aborting. A
    // cancelled AVI codec choice writes nothing and is no failure.
    TKestrixMIO* mio = KestrixMView1->GetKestrixMIO();
    mio->SaveToFile(FileName);
    return !mio->Aborting;
}

void TForm1::Button1Click(QObject*)
{
    if (KestrixMView1->GetImageCount() == 0) {
        MessageBox(kNoSequenceMessage, "", MB_OK);
        return;
    }
    const std::string name = ExecuteSaveAnimationDialog();
    if (name.empty())
        return;  // cancelled
    ProcessMessages();  // the dialog goes away
    if (!SaveAnimation(name))
        MessageBox(NotSavedText(name, KestrixMView1->GetKestrixMIO()->GetSaveFailure()), "", MB_OK);
}
