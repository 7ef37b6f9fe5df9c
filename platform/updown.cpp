// The arrow pair bound to an edit box.
#include "platform/updown.h"

#include <QLineEdit>
#include <QToolButton>

#include <algorithm>

TUpDown::TUpDown(QWidget* Parent) : QWidget(Parent)
{
    FUp = new QToolButton(this);
    FUp->setArrowType(Qt::UpArrow);
    FUp->setAutoRepeat(true);
    FUp->setFocusPolicy(Qt::NoFocus);
    FDown = new QToolButton(this);
    FDown->setArrowType(Qt::DownArrow);
    FDown->setAutoRepeat(true);
    FDown->setFocusPolicy(Qt::NoFocus);
    QObject::connect(FUp, &QToolButton::clicked, this, [this] { Arrow(true); });
    QObject::connect(FDown, &QToolButton::clicked, this, [this] { Arrow(false); });
}

void TUpDown::resizeEvent(QResizeEvent*)
{
    const int h = height() / 2;
    FUp->setGeometry(0, 0, width(), h);
    FDown->setGeometry(0, h, width(), height() - h);
}

void TUpDown::SetRange(int Min, int Max)
{
    if (Min > Max)
        return;
    FMin = Min;
    FMax = Max;
    SetPosition(FPosition);
}

void TUpDown::SetPosition(int Value)
{
    const int v = std::clamp(Value, FMin, FMax);
    const bool changed = v != FPosition;
    FPosition = v;
    ShowPosition();
    if (changed && OnChanged)
        OnChanged();
}

int TUpDown::GetPosition() const
{
    int typed;
    return !FKeepText && ParseText(typed) ? typed : FPosition;
}

void TUpDown::StepBy(int Steps)
{
    // From the number typed, when there is one.
    SetPosition(GetPosition() + Steps);
}

void TUpDown::Arrow(bool Up)
{
    StepBy(Up ? 1 : -1);
    if (OnClick)
        OnClick(Up);
}

void TUpDown::SetAssociate(QLineEdit* Edit)
{
    if (FAssociate)
        QObject::disconnect(FAssociate, nullptr, this, nullptr);
    FAssociate = Edit;
    if (!Edit)
        return;
    QObject::connect(Edit, &QLineEdit::editingFinished, this, [this] { EditFinished(); });
    ShowPosition();
}

void TUpDown::ShowPosition()
{
    if (FAssociate && !FKeepText) {
        const QString t = QString::number(FPosition);
        if (FAssociate->text() != t)
            FAssociate->setText(t);
    }
}

bool TUpDown::ParseText(int& Value) const
{
    if (!FAssociate)
        return false;
    bool ok = false;
    const QString t = FAssociate->text().trimmed();
    // Plain decimal digits only: no sign, no spaces inside, no other bases.
    for (QChar c : t)
        if (c < u'0' || c > u'9')
            return false;
    const long long v = t.toLongLong(&ok);
    if (!ok || v < FMin || v > FMax)
        return false;
    Value = static_cast<int>(v);
    return true;
}

void TUpDown::EditFinished()
{
    if (FKeepText)
        return;
    int v;
    if (ParseText(v))
        SetPosition(v);
    ShowPosition();  // anything else goes back to the position
}
