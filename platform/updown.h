// TUpDown: the small pair of arrow buttons bound to an edit box. The position stays
// within Min..Max (no wrap); the edit shows it. A number within the range typed into the
// edit is the position (also before the edit is left); anything else is put back to the
// last position when the edit is left or Return is pressed. In keep-text mode the edit's
// text is never touched: the arrows only report themselves through OnClick, and any text
// stays possible.
#pragma once

#include <functional>

#include <QWidget>

class QLineEdit;
class QToolButton;

class TUpDown : public QWidget {
public:
    explicit TUpDown(QWidget* Parent = nullptr);

    int GetMin() const { return FMin; }
    int GetMax() const { return FMax; }
    // Min above Max is ignored; the position is clamped into the new range.
    void SetRange(int Min, int Max);
    // The number in the edit when it is one within the range, else the last position.
    int GetPosition() const;
    void SetPosition(int Value);
    bool GetWrap() const { return false; }

    QLineEdit* GetAssociate() const { return FAssociate; }
    void SetAssociate(QLineEdit* Edit);

    // One step up or down, as the arrows do.
    void StepBy(int Steps);
    QToolButton* GetUpButton() const { return FUp; }
    QToolButton* GetDownButton() const { return FDown; }

    bool GetKeepText() const { return FKeepText; }
    void SetKeepText(bool Value) { FKeepText = Value; }

    // After the position changed through the arrows, SetPosition or a finished edit.
    std::function<void()> OnChanged;
    // An arrow was pressed (Up: the upper one), after the position moved.
    std::function<void(bool Up)> OnClick;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void ShowPosition();
    // The edit's text as a position in range; false when it is not one.
    bool ParseText(int& Value) const;
    void EditFinished();
    void Arrow(bool Up);

    int FMin = 0, FMax = 100, FPosition = 0;
    bool FKeepText = false;
    QLineEdit* FAssociate = nullptr;
    QToolButton* FUp;
    QToolButton* FDown;
};
