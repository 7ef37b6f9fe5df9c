// TKXWia's item tree shown in a tree widget: one node per item, named by the item.
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QVariant>

#include "acquire/wia/kxwia.h"

namespace {

// The words of the type set, in element order (the pass-through and mask elements have none).
std::string WiaTypeWords(TKXWiaItemType Types)
{
    static const struct {
        TKXWiaItemTypeElement Element;
        const char* Word;
    } words[] = {
        {witFree, " Free"},           {witImage, " Image"},
        {witFile, " File"},           {witFolder, " Folder"},
        {witRoot, " Root"},           {witAnalyze, " Analyze"},
        {witAudio, " Audio"},         {witDevice, " Device"},
        {witDeleted, " Deleted"},     {witDisconnected, " Disconnected"},
        {witHPanorama, " HPanorama"}, {witVPanorama, " VPanorama"},
        {witBurst, " Burst"},         {witStorage, " Storage"},
        {witTransfer, " Transfer"},   {witGenerated, " Generated"},
        {witHasAttachments, " HasAttachments"}, {witVideo, " Video"},
        {witRemoved, " Removed"},
    };
    std::string s;
    for (const auto& w : words)
        if (Types & KXWiaBit(w.Element))
            s += w.Word;
    return s;
}

}  // namespace

void TKXWia::FillTreeView(QTreeWidget* Tree, bool ShowTypes)
{
    if (!Tree)
        return;
    ConnectToDefault();
    if (!FRoot)
        return;
    auto text = [&](TKXWiaItem* Item) {
        const Kxwia::TKXVariant name = GetItemProperty(Kxwia::WIA_IPA_ITEM_NAME, Item);
        std::string s = name.Vt == Kxwia::VT_BSTR ? name.Text : std::string();
        if (ShowTypes)
            s += " ( " + WiaTypeWords(Item->TypeFlags) + " )";
        return QString::fromStdString(s);
    };
    auto add = [&](auto& self, QTreeWidgetItem* Node, TKXWiaItem* Item) -> void {
        Node->setText(0, text(Item));
        Node->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(Item)));
        for (auto& sub : Item->SubItems)
            self(self, new QTreeWidgetItem(Node), sub.get());
    };
    add(add, new QTreeWidgetItem(Tree), FRoot.get());
}
