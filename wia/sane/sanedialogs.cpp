// The SANE provider's dialogs (see sanedialogs.h). Built from the scanner's published
// properties and the values they allow, and written back through them.
#include "wia/sane/sanedialogs.h"

#include <functional>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QThread>
#include <QVBoxLayout>

#include "wia/sane/sanescanner.h"
#include "wia/sane/scanprops.h"

namespace kxwiasane {

using namespace Kxwia;

namespace {

QString Q(const std::string& S) { return QString::fromStdString(S); }

// An editor of a numeric property within the values it allows, and the value it holds.
struct TNumberEditor {
    QWidget* Widget = nullptr;
    std::function<int64_t()> Value;
};

TNumberEditor NumberEditor(TScanner& S, PROPID Id, const char* Name, QWidget* Parent)
{
    TNumberEditor e;
    TKXVariant cur, values;
    uint32_t flags = 0;
    if (!S.Read(0, Id, cur) || !cur.IsInteger() || !S.Attributes(0, Id, flags, values) || !(flags & WIA_PROP_WRITE))
        return e;
    const std::vector<int64_t>& v = values.Ints;
    if ((flags & WIA_PROP_LIST) && v.size() >= 2) {
        auto* box = new QComboBox(Parent);
        for (size_t i = 2; i < v.size(); ++i) {
            box->addItem(QString::number(v[i]), QVariant::fromValue<qlonglong>(v[i]));
            if (v[i] == cur.Int)
                box->setCurrentIndex(box->count() - 1);
        }
        e.Value = [box] { return static_cast<int64_t>(box->currentData().toLongLong()); };
        e.Widget = box;
    } else {
        auto* spin = new QSpinBox(Parent);
        const bool range = (flags & WIA_PROP_RANGE) && v.size() >= 4;
        spin->setRange(range ? static_cast<int>(v[0]) : -1000000, range ? static_cast<int>(v[2]) : 1000000);
        if (range)
            spin->setSingleStep(static_cast<int>(std::max<int64_t>(1, v[3])));
        spin->setValue(static_cast<int>(cur.Int));
        e.Value = [spin] { return static_cast<int64_t>(spin->value()); };
        e.Widget = spin;
    }
    e.Widget->setObjectName(Name);
    return e;
}

const char* DataTypeName(int64_t T)
{
    switch (T) {
    case WIA_DATA_THRESHOLD: return "Black and white";
    case WIA_DATA_DITHER: return "Halftone";
    case WIA_DATA_GRAYSCALE: return "Grey";
    case WIA_DATA_COLOR: return "Colour";
    default: return "Other";
    }
}

int64_t IntOr(TScanner& S, int Item, PROPID Id, int64_t Default)
{
    TKXVariant v;
    return S.Read(Item, Id, v) && v.IsInteger() ? v.Int : Default;
}

}  // namespace

bool CanShowDialogs()
{
    return qobject_cast<QApplication*>(QCoreApplication::instance()) && QThread::currentThread() == qApp->thread();
}

int ChooseDevice(QWidget* Parent, const std::vector<kxsane::TDeviceInfo>& Devices)
{
    QDialog dlg(Parent);
    dlg.setObjectName("KXSaneSelectDevice");
    dlg.setWindowTitle("Select a scanner");
    auto* layout = new QVBoxLayout(&dlg);
    auto* list = new QListWidget(&dlg);
    list->setObjectName("devices");
    for (const kxsane::TDeviceInfo& d : Devices) {
        std::string name;
        for (auto& p : DeviceInfoProps(d))
            if (p.first == WIA_DIP_DEV_NAME)
                name = p.second.Text;
        list->addItem(Q(name + " (" + d.Name + ")"));
    }
    list->setCurrentRow(0);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
    layout->addWidget(list);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    QObject::connect(list, &QListWidget::itemDoubleClicked, &dlg, &QDialog::accept);
    if (dlg.exec() != QDialog::Accepted || list->currentRow() < 0)
        return -1;
    return list->currentRow();
}

bool ChooseScan(QWidget* Parent, TScanner& S, int& Item)
{
    QDialog dlg(Parent);
    dlg.setObjectName("KXSaneAcquire");
    dlg.setWindowTitle(Q("Scan from " + S.Info().Name));
    auto* form = new QFormLayout(&dlg);

    auto* source = new QComboBox(&dlg);
    source->setObjectName("source");
    const int64_t selected = IntOr(S, 0, WIA_DPS_DOCUMENT_HANDLING_SELECT, 0);
    for (int i = 1; i < S.ItemCount(); ++i) {
        source->addItem(Q(S.ItemName(i)), i);
        if (IntOr(S, i, WIA_DPS_DOCUMENT_HANDLING_SELECT, -1) == selected)
            source->setCurrentIndex(source->count() - 1);
    }
    form->addRow("Source:", source);

    QComboBox* type = nullptr;
    TKXVariant types;
    uint32_t flags = 0;
    if (S.Attributes(0, WIA_IPA_DATATYPE, flags, types) && types.Ints.size() > 2) {
        type = new QComboBox(&dlg);
        type->setObjectName("datatype");
        const int64_t cur = IntOr(S, 0, WIA_IPA_DATATYPE, -1);
        for (size_t i = 2; i < types.Ints.size(); ++i) {
            type->addItem(DataTypeName(types.Ints[i]), QVariant::fromValue<qlonglong>(types.Ints[i]));
            if (types.Ints[i] == cur)
                type->setCurrentIndex(type->count() - 1);
        }
        form->addRow("Picture:", type);
    }

    const struct {
        PROPID Id;
        const char *Name, *Label;
    } numbers[] = {{WIA_IPS_XRES, "resolution", "Resolution (dpi):"},
                   {WIA_IPS_BRIGHTNESS, "brightness", "Brightness:"},
                   {WIA_IPS_CONTRAST, "contrast", "Contrast:"}};
    std::vector<std::pair<PROPID, TNumberEditor>> editors;
    for (const auto& n : numbers) {
        TNumberEditor e = NumberEditor(S, n.Id, n.Name, &dlg);
        if (e.Widget) {
            form->addRow(n.Label, e.Widget);
            editors.emplace_back(n.Id, e);
        }
    }

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Cancel, &dlg);
    buttons->addButton("Scan", QDialogButtonBox::AcceptRole)->setObjectName("scan");
    form->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    if (dlg.exec() != QDialog::Accepted || source->currentIndex() < 0)
        return false;

    std::lock_guard<std::recursive_mutex> g(S.Lock);
    Item = source->currentData().toInt();
    bool ok = S.Write(0, WIA_DPS_DOCUMENT_HANDLING_SELECT,
                      TKXVariant::I4(IntOr(S, Item, WIA_DPS_DOCUMENT_HANDLING_SELECT, 0))) == S_OK;
    if (type)
        ok &= S.Write(0, WIA_IPA_DATATYPE, TKXVariant::I4(type->currentData().toLongLong())) == S_OK;
    for (auto& [id, e] : editors) {
        ok &= S.Write(0, id, TKXVariant::I4(e.Value())) == S_OK;
        // One resolution for both axes.
        if (id == WIA_IPS_XRES)
            S.Write(0, WIA_IPS_YRES, TKXVariant::I4(e.Value()));
    }
    if (!ok)
        qWarning("Scanner %s: not every setting of the scan was taken", S.Info().Name.c_str());
    return true;
}

}  // namespace kxwiasane
