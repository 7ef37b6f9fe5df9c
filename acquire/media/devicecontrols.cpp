// The property page of a capture device: a slider and a number box for each control.
#include "acquire/media/devicecontrols.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QSpinBox>

#include "acquire/media/mediagraph.h"

namespace Kxds {

bool KXShowDeviceControls(QWidget* Owner, const std::string& Title, IKXDeviceSource& Device)
{
    const std::vector<TKXDeviceControl> controls = Device.Controls();
    if (controls.empty())
        return false;
    QDialog dialog(Owner);
    dialog.setWindowTitle(QString::fromStdString(Title));
    auto* form = new QFormLayout;
    for (const TKXDeviceControl& c : controls) {
        auto* slider = new QSlider(Qt::Horizontal);
        auto* box = new QSpinBox;
        slider->setRange(c.Min, c.Max);
        box->setRange(c.Min, c.Max);
        slider->setValue(c.Value);
        box->setValue(c.Value);
        // The number box bears the control's name, so that it can be found by it.
        box->setObjectName(QString::fromStdString(c.Name));
        QObject::connect(slider, &QSlider::valueChanged, box, &QSpinBox::setValue);
        QObject::connect(box, &QSpinBox::valueChanged, slider, &QSlider::setValue);
        const int32_t index = c.Index;
        QObject::connect(box, &QSpinBox::valueChanged, &dialog, [&Device, index](int V) { Device.SetControl(index, V); });
        auto* row = new QHBoxLayout;
        row->addWidget(slider, 1);
        row->addWidget(box);
        form->addRow(new QLabel(QString::fromStdString(c.Name)), row);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addLayout(form);
    layout->addWidget(buttons);
    if (dialog.exec() != QDialog::Accepted)
        for (const TKXDeviceControl& c : controls)
            Device.SetControl(c.Index, c.Value);
    return true;
}

}  // namespace Kxds
