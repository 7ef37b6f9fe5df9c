// TKXHint: a small light-yellow popup that shows one line of text and lets the mouse
// through. Part of the library's interface; nothing in the library opens one itself.
#pragma once

#include <string>

#include "platform/canvas.h"
#include "platform/control.h"

class TKXHint : public TKXControl {
    Q_OBJECT

public:
    explicit TKXHint(QObject* Owner = nullptr, QWidget* Parent = nullptr);
    ~TKXHint() override;

    const std::string& GetText() const { return FText; }
    // Sizes the window to the text (plus 2 pixels of edge and margin on each side).
    void SetText(const std::string& Value);
    TFont* GetFont() { return &FFont; }
    // Takes a copy; nullptr is ignored. The size follows at the next SetText.
    void SetFont(const TFont* Value);

    void Paint() override;

private:
    std::string FText;
    TFont FFont;
};
