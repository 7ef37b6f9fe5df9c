// TKestrix: the image view whose I/O and processing companions exist from construction on.
#pragma once

#include "view/kestrixview.h"

class TKestrix : public TKestrixView {
    Q_OBJECT

public:
    explicit TKestrix(QObject* Owner = nullptr, QWidget* Parent = nullptr);
    ~TKestrix() override;
};

namespace Kestrix {

// How often the unit's start and end ran (they do nothing else).
int UnitInitCount();
int UnitFinalCount();

}  // namespace Kestrix
