// The camera provider's Qt dialogs: the choice of a camera, and of pictures on it.
#include "wia/gphoto2/gpdialogs.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QThread>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace kxgp {

namespace {

// The picture tree stops here, as the library's own item tree does.
constexpr int kMaxDepth = 32;
constexpr size_t kMaxPictures = 65536;

bool OnGuiThread()
{
    return QApplication::instance() && QThread::currentThread() == QApplication::instance()->thread() &&
           qobject_cast<QApplication*>(QApplication::instance());
}

// A dialog with a hint, the given view and OK/Cancel; OK only while Ready answers true.
struct TBox {
    TBox(void* Parent, const QString& Title, const QString& Hint, QWidget* View)
        : Dialog(static_cast<QWidget*>(Parent))
    {
        Dialog.setWindowTitle(Title);
        auto* layout = new QVBoxLayout(&Dialog);
        Label = new QLabel(Hint, &Dialog);
        Label->setObjectName("hint");
        layout->addWidget(Label);
        View->setParent(&Dialog);
        layout->addWidget(View);
        Buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &Dialog);
        Buttons->setObjectName("buttons");
        layout->addWidget(Buttons);
        QObject::connect(Buttons, &QDialogButtonBox::accepted, &Dialog, &QDialog::accept);
        QObject::connect(Buttons, &QDialogButtonBox::rejected, &Dialog, &QDialog::reject);
        Dialog.resize(420, 320);
    }
    void Enable(bool Ready) { Buttons->button(QDialogButtonBox::Ok)->setEnabled(Ready); }

    QDialog Dialog;
    QLabel* Label;
    QDialogButtonBox* Buttons;
};

void AddPictures(TCamera& Camera, const std::string& Folder, QTreeWidgetItem* Node, QTreeWidget* Tree, int Depth,
                 size_t& Budget)
{
    TEntries e;
    if (Depth > kMaxDepth || !Camera.List(Folder, e))
        return;
    const auto add = [&](const std::string& Name) {
        auto* item = Node ? new QTreeWidgetItem(Node) : new QTreeWidgetItem(Tree);
        item->setText(0, QString::fromStdString(Name));
        return item;
    };
    for (const std::string& f : e.Folders) {
        if (Budget == 0)
            return;
        --Budget;
        QTreeWidgetItem* item = add(f);
        item->setFlags(item->flags() & ~Qt::ItemIsSelectable);
        AddPictures(Camera, Join(Folder, f), item, Tree, Depth + 1, Budget);
    }
    for (const std::string& f : e.Files) {
        if (Budget == 0)
            return;
        --Budget;
        QTreeWidgetItem* item = add(f);
        item->setData(0, Qt::UserRole, QString::fromStdString(Folder));
    }
}

}  // namespace

TDialogResult ChooseCamera(void* Parent, const std::vector<TCameraDesc>& Cameras, std::string& Id)
{
    if (!OnGuiThread())
        return TDialogResult::Unavailable;
    auto* list = new QListWidget;
    list->setObjectName("cameras");
    for (const TCameraDesc& c : Cameras) {
        auto* item = new QListWidgetItem(QString::fromStdString(c.Model + "  (" + c.Port + ")"), list);
        item->setData(Qt::UserRole, QString::fromStdString(c.Id()));
    }
    TBox box(Parent, QObject::tr("Select Device"),
             Cameras.empty() ? QObject::tr("No camera was found.") : QObject::tr("Choose the camera to use:"), list);
    box.Enable(false);
    QObject::connect(list, &QListWidget::currentRowChanged, &box.Dialog, [&](int Row) { box.Enable(Row >= 0); });
    QObject::connect(list, &QListWidget::itemDoubleClicked, &box.Dialog, &QDialog::accept);
    if (!Cameras.empty())
        list->setCurrentRow(0);
    if (box.Dialog.exec() != QDialog::Accepted || !list->currentItem())
        return TDialogResult::Cancelled;
    Id = list->currentItem()->data(Qt::UserRole).toString().toStdString();
    return TDialogResult::Chosen;
}

TDialogResult ChoosePictures(void* Parent, TCamera& Camera, std::vector<TPicture>& Chosen)
{
    if (!OnGuiThread())
        return TDialogResult::Unavailable;
    auto* tree = new QTreeWidget;
    tree->setObjectName("pictures");
    tree->setHeaderHidden(true);
    tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    size_t budget = kMaxPictures;
    AddPictures(Camera, "/", nullptr, tree, 0, budget);
    tree->expandAll();
    TBox box(Parent, QObject::tr("Get Pictures"),
             QObject::tr("Choose the pictures to get from %1:").arg(QString::fromStdString(Camera.Desc().Model)), tree);
    box.Enable(false);
    QObject::connect(tree, &QTreeWidget::itemSelectionChanged, &box.Dialog,
                     [&] { box.Enable(!tree->selectedItems().isEmpty()); });
    if (box.Dialog.exec() != QDialog::Accepted)
        return TDialogResult::Cancelled;
    // In the tree's order, whatever order they were picked in.
    for (QTreeWidgetItemIterator it(tree, QTreeWidgetItemIterator::Selected); *it; ++it)
        Chosen.push_back({(*it)->data(0, Qt::UserRole).toString().toStdString(), (*it)->text(0).toStdString()});
    return Chosen.empty() ? TDialogResult::Cancelled : TDialogResult::Chosen;
}

}  // namespace kxgp
