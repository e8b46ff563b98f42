/*
 * Builds a check-box tree of users grouped under the root nodes of the core's department tree, and
 * reads back the ids of the checked users. The constructor copies each root's label, and each
 * direct child of a root that carries a user, into QTreeWidgetItems, storing the user's UserLog
 * under Qt::UserRole. Children without a user are skipped, so the second level holds only users
 * and nothing deeper is shown. checkedIds walks the same two levels and reads the stored ids, not
 * the displayed text.
 */
#include "client/session/ui/TfrmSelUser.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "client/session/ContactTrees.h"
#include "client/session/Presence.h"
#include "client/session/TreeNode.h"
#include "client/session/ui/Pictures.h"

namespace oskel::client::ui {

TfrmSelUser::TfrmSelUser(TdmMain& core, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("frmSelUser"));
    setWindowTitle(QStringLiteral("Select Users"));
    tvSelUser = new QTreeWidget(this);
    tvSelUser->setObjectName(QStringLiteral("tvSelUser"));
    tvSelUser->setHeaderHidden(true);
    tvSelUser->setUniformRowHeights(true);
    tvSelUser->setIconSize(QSize(20, 20));
    const auto& icons = Pictures::treeIcons();
    for (const auto& root : core.trees().tvAll().roots()) {
        auto* dept = new QTreeWidgetItem(tvSelUser, {root->label});
        dept->setIcon(0, icons.value(Presence::kRootIconSignedIn));
        // ItemIsAutoTristate lets Qt drive the department's state from its children: all checked
        // gives Checked, some give PartiallyChecked, and checking the department sets every child.
        // The department item stores no id.
        dept->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsAutoTristate);
        dept->setCheckState(0, Qt::Unchecked);
        for (const auto& child : root->children) {
            if (!child->user)
                continue;
            auto* item = new QTreeWidgetItem(dept, {child->text});
            item->setIcon(0, icons.value(Presence::treeIcon(child->user->Status, child->user->isWoman())));
            // This UserLog is what checkedIds returns; the row text may differ from it.
            item->setData(0, Qt::UserRole, child->user->UserLog);
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            item->setCheckState(0, Qt::Unchecked);
        }
    }
    tvSelUser->expandAll();
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("btnOk"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("btnCancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* l = new QVBoxLayout(this);
    l->addWidget(tvSelUser);
    l->addWidget(buttons);
    resize(280, 420);
}

QStringList TfrmSelUser::checkedIds() const
{
    QStringList ids;
    for (int i = 0; i < tvSelUser->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* dept = tvSelUser->topLevelItem(i);
        for (int j = 0; j < dept->childCount(); ++j) {
            const QTreeWidgetItem* u = dept->child(j);
            const QString id = u->data(0, Qt::UserRole).toString();
            // A user listed under two departments is returned once, at the position of his first
            // checked row. For example, if he is checked under the first and third departments,
            // the third adds nothing.
            if (u->checkState(0) == Qt::Checked && !ids.contains(id))
                ids.append(id);
        }
    }
    return ids;
}

} // namespace oskel::client::ui
