// The capture-graph object as the views see it: only whether its filter graph exists.
// The views accept its notifications only from a live graph.
#pragma once

#include <QObject>

class TKXDirectShow : public QObject {
    Q_OBJECT

public:
    explicit TKXDirectShow(QObject* Parent = nullptr) : QObject(Parent) {}
    ~TKXDirectShow() override = default;

    // No capture devices are bound here yet, so no graph is ever built.
    virtual bool GetGraphCreated() const { return false; }
};
