// TForm1, the main window "Lineshift": two vector views in which the user pairs lines on
// a source and a target image, the frame strip and the preview of the morph sequence, its
// player, and the buttons that load, save and build. Built in code at fixed positions and
// sizes; every component carries its member name as its objectName.
#pragma once

#include <memory>
#include <string>

#include <QVariant>
#include <QWidget>

#include "platform/object.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollBar;
class QTimer;
class QToolButton;
class TKestrixMView;
class TKestrixVect;
class TKestrixView;
class TSaveKestrixDialog;
class TUpDown;

namespace Lineshift {

// The form's messages, as the user sees them.
inline constexpr const char* kSizeMessage = "Target image must be the same size as source image";
inline constexpr const char* kLinesMessage = "Lines from source image does not correspond with lines from target image";
inline constexpr const char* kTooManyLinesMessage = "At most 100 line pairs can be morphed";
inline constexpr const char* kNoSequenceMessage = "There is no sequence to save";
// Followed by the file name in double quotes.
inline constexpr const char* kNotSavedMessage = "The animation could not be saved to ";
// Followed by the file name in double quotes and the reason.
inline constexpr const char* kNotReadMessage = "Cannot read the image file ";
inline constexpr const char* kNotReadReason = ". It is damaged or in a format Lineshift does not read";
// Of a name whose ending no reader takes, or that has none: the load goes by the ending.
inline constexpr const char* kNoEndingReason =
    ". Lineshift knows a picture by the ending of its name, and this name has none it reads";
// Of a picture with more pixels than the readers decode: after the file name, its size,
// this, and the limit ("... is larger than Lineshift opens: at most 268,435,456 pixels").
inline constexpr const char* kTooLargeReason = " pixels, is larger than Lineshift opens: at most ";
// The field warp takes at most this many line pairs.
constexpr int kMaxLinePairs = 100;
// Said of a picture that loaded with parts missing; the file name in double quotes between.
inline constexpr const char* kCutShortMessage = "The image file ";
inline constexpr const char* kCutShortReason = " is cut short or damaged: part of the picture may be missing";

// Of a line file the view does not take: the file name in double quotes between, then a
// reason below (or the open error's own words), then what became of the lines.
inline constexpr const char* kLinesNotReadMessage = "Cannot read the line file ";
inline constexpr const char* kLinesEmptyReason = ". It is empty";
inline constexpr const char* kLinesForeignReason = ". It is not a line file";
inline constexpr const char* kLinesVersionReason = ". It is a line file of a version Lineshift does not read";
inline constexpr const char* kLinesDamagedReason = ". It is cut short or damaged";
inline constexpr const char* kLinesDroppedNote =
    ". The picture is shown without lines, and \"Save lines\" asks before it replaces the file";
// Asked by "Save lines" before it writes over a line file that could not be read; the file
// name in double quotes between.
inline constexpr const char* kReplaceLinesMessage = "The line file ";
inline constexpr const char* kReplaceLinesQuestion =
    " could not be read when its picture was opened. Replace it with the lines shown now?";

// The option "Create sequence at start" as stored: absent or not a number reads as true,
// a number as true unless it is 0.
bool ParseCreateAtStart(const QVariant& Stored);

// The message for a file whose picture, Width x Height, has more pixels than the readers
// decode.
std::string TooLargeMessage(const std::string& FileName, int64_t Width, int64_t Height);

}  // namespace Lineshift

class TForm1 : public QWidget {
public:
    explicit TForm1(QWidget* Parent = nullptr);
    ~TForm1() override;

    // ---- components, in the order the form creates them ----
    QLabel* Label3;
    QToolButton* AddLinesButton;
    QToolButton* EditLinesButton;
    QLabel* Label4;
    QToolButton* SpeedButton6;  // Play
    QToolButton* SpeedButton1;  // zoom in, source
    QToolButton* SpeedButton2;  // zoom out, source
    QToolButton* SpeedButton3;  // zoom in, target
    QToolButton* SpeedButton4;  // zoom out, target
    QToolButton* CreateSequenceButton;
    QToolButton* DeleteAllLinesButton;
    QToolButton* SaveLinesButton;
    QToolButton* Button1;  // Save animation
    QLineEdit* Edit1;
    TUpDown* FramesCount;
    QScrollBar* CurrentFrame;
    QCheckBox* CheckBox1;  // Symmetric
    TKestrixVect* SourceView;
    TKestrixVect* TargetView;
    TKestrixMView* KestrixMView1;  // the frame strip
    TKestrixView* KestrixView1;    // the preview
    QPushButton* LoadSourceButton;
    QPushButton* LoadTargetButton;
    QCheckBox* CheckBox2;  // Create sequence at start
    QTimer* Timer1;        // the player
    TSaveKestrixDialog* SaveKestrixDialog1;
    QTimer* Timer2;  // the start build
    // AddLinesButton and EditLinesButton: exactly one is down.
    QButtonGroup* Group1;

    // ---- state ----
    std::string SourceFileName, TargetFileName;
    // The line file of each view's picture that could not be read when the picture was
    // opened ("" when it was read or there was none): "Save lines" asks before replacing it.
    std::string SourceLinesRefused, TargetLinesRefused;
    bool Busy = false;
    bool CreateAtStart = true;

    // ---- event handlers (public so that tests can call them as the events do) ----
    void FormShow();
    void AddLinesButtonClick(QObject* Sender);
    void EditLinesButtonClick(QObject* Sender);
    void LoadSourceButtonClick(QObject* Sender);
    void LoadTargetButtonClick(QObject* Sender);
    void SourceViewNewObject(TObject* Sender, int hobj);
    void TargetViewNewObject(TObject* Sender, int hobj);
    void SourceViewSelectObject(TObject* Sender);
    void TargetViewSelectObject(TObject* Sender);
    void SourceViewKeyDown(TObject* Sender, uint16_t& Key, uint16_t Shift);
    void TargetViewKeyDown(TObject* Sender, uint16_t& Key, uint16_t Shift);
    void DeleteAllLinesButtonClick(QObject* Sender);
    void SaveLinesButtonClick(QObject* Sender);
    void SpeedButton1Click(QObject* Sender);
    void SpeedButton2Click(QObject* Sender);
    void SpeedButton3Click(QObject* Sender);
    void SpeedButton4Click(QObject* Sender);
    void CheckBox2Click(QObject* Sender);
    // Sequence, preview, player, saving.
    void CreateSequenceButtonClick(QObject* Sender);
    void CurrentFrameChange(QObject* Sender);
    void Timer1Timer(QObject* Sender);
    void SpeedButton6Click(QObject* Sender);
    void Timer2Timer(QObject* Sender);
    void Button1Click(QObject* Sender);

    // ---- the form's own operations, open to tests ----
    void SetupLineView(TKestrixVect* View);
    // Loads FileName (nothing for "") and its line file into View; StoredName takes the
    // name once the image has loaded. A file that does not load raises, and View keeps
    // its image, its lines and its zoom. A line file that cannot be read is named in a
    // message and leaves View without lines (its name is kept for "Save lines").
    void LoadImageWithLines(TKestrixVect* View, const std::string& FileName, std::string* StoredName = nullptr);
    void ReadOptions();
    void WriteOptions();
    void ShowBuildingBanner();
    // Under the banner: how many of the Total images of the build are stored.
    void ShowBuildingProgress(int Done, int Total);
    // After a build that failed: the frame at the bar's position, or an empty preview.
    void ShowFrameAfterFailedBuild();

protected:
    void showEvent(QShowEvent* e) override;

private:
    void CreateComponents();
    void FitFontToCaptions();
    void BindEvents();
    // The open dialog of View's I/O component; "" when cancelled.
    std::string ExecuteOpenDialog(TKestrixVect* View);
    // Mirrors From's selection onto To, skipping handles To does not hold.
    void MirrorSelection(TKestrixVect* From, TKestrixVect* To);
    void DeleteSelectedPairs();
    // True when the pairs are within the warp's limit; otherwise says so.
    bool CheckLinePairLimit();
    // Runs the save dialog for the animation; the chosen name, or "" when cancelled.
    std::string ExecuteSaveAnimationDialog();
    // Saves the strip to FileName; false (and nothing written) when the writer failed.
    bool SaveAnimation(const std::string& FileName);
};
