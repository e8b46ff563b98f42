/*
 * Builds a stack of four pages, the first holding a member count label above a member tree.
 * showMembers fills the tree from Conversation::Member entries. Each tree item keeps its member's
 * user pointer in Qt::UserRole. memberMenu reads that pointer back on a right click and passes it
 * to the handler given to setUserDetails.
 */
#include "client/conversation/ui/SidePanel.h"

#include <QLabel>
#include <QMenu>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "client/session/ui/Pictures.h"

namespace oskel::client::ui {

SidePanel::SidePanel(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("RzSizePanel1"));
    pages_ = new QStackedWidget(this);
    pages_->setObjectName(QStringLiteral("Notebook1"));
    auto* members = new QWidget(pages_);
    memberCount_ = new QLabel(members);
    memberCount_->setObjectName(QStringLiteral("lbCyry"));
    memberTree_ = new QTreeWidget(members);
    memberTree_->setObjectName(QStringLiteral("tvMembers"));
    memberTree_->setHeaderHidden(true);
    memberTree_->setRootIsDecorated(false);
    memberTree_->setIconSize(QSize(20, 20));
    memberTree_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(memberTree_, &QWidget::customContextMenuRequested, this, &SidePanel::memberMenu);
    auto* ml = new QVBoxLayout(members);
    ml->setContentsMargins(0, 0, 0, 0);
    ml->addWidget(memberCount_);
    ml->addWidget(memberTree_, 1);
    pages_->addWidget(members);
    for (int i = 1; i <= 3; ++i) {
        auto* page = new QWidget(pages_);
        page->setObjectName(QStringLiteral("Page%1").arg(i));
        pages_->addWidget(page);
    }
    auto* l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(pages_);
    setMinimumWidth(120);
}

QWidget* SidePanel::page(int index) const
{
    // Returns null for an index outside the four pages, as QStackedWidget::widget does.
    return pages_->widget(index);
}

int SidePanel::currentPage() const
{
    return pages_->currentIndex();
}

void SidePanel::setCurrentPage(int index)
{
    pages_->setCurrentIndex(index);
}

void SidePanel::showMembers(const std::vector<Conversation::Member>& members, const QString& countText)
{
    // The tree is rebuilt on every call, so it shows only the members passed in.
    memberTree_->clear();
    const auto& icons = Pictures::treeIcons();
    for (const auto& m : members) {
        auto* item = new QTreeWidgetItem(memberTree_, {m.text});
        item->setIcon(0, icons.value(m.icon));
        // The pointer is stored untyped and cast back to TUser in memberMenu; a null pointer there
        // means no menu.
        item->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(m.user)));
    }
    memberCount_->setText(countText);
}

void SidePanel::memberMenu(const QPoint& pos)
{
    QTreeWidgetItem* item = memberTree_->itemAt(pos);
    if (!item)
        return;
    // The clicked item becomes current even when no menu follows.
    memberTree_->setCurrentItem(item);
    auto* user = static_cast<TUser*>(item->data(0, Qt::UserRole).value<void*>());
    if (!user || !showDetails_)
        return;
    QMenu menu(this);
    QAction* details = menu.addAction(QStringLiteral("Show User Details"));
    details->setObjectName(QStringLiteral("nInfo"));
    // exec blocks until the menu closes and returns the chosen action, or null when none was
    // picked.
    if (menu.exec(memberTree_->viewport()->mapToGlobal(pos)) == details)
        showDetails_(user);
}

} // namespace oskel::client::ui
