/*
 * Sets up a read-only, header-less tree view over a ContactTreeModel that stays fully expanded. A
 * delegate appends a caller-supplied decoration to the text of user rows. Drops of local files
 * onto a user row are passed to a drop handler with that user's id.
 */
#include "client/session/ui/ContactTreeView.h"

#include <QDropEvent>
#include <QMimeData>
#include <QStyledItemDelegate>

#include "client/session/ContactTreeModel.h"

namespace oskel::client::ui {

// Draws the decoration after a user node's text.
class DecorationDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void setDecoration(ContactTreeView::Decoration decoration) { decoration_ = std::move(decoration); }

protected:
    // Only rows with a non-empty UserIdRole get the decoration, so rows without a user id keep
    // their plain text.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override
    {
        QStyledItemDelegate::initStyleOption(option, index);
        if (!decoration_)
            return;
        const QString id = index.data(ContactTreeModel::UserIdRole).toString();
        if (!id.isEmpty())
            option->text += decoration_(id);
    }

private:
    ContactTreeView::Decoration decoration_;
};

ContactTreeView::ContactTreeView(ContactTreeModel& model, QWidget* parent) : QTreeView(parent)
{
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDropIndicatorShown(false);
    setModel(&model);
    setHeaderHidden(true);
    setUniformRowHeights(true);
    setIconSize(QSize(20, 20));
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    delegate_ = new DecorationDelegate(this);
    setItemDelegate(delegate_);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(&model, &QAbstractItemModel::modelReset, this, &QTreeView::expandAll);
    // An invalid parent means top-level rows were inserted; rows added under an existing root
    // leave the expansion as it is.
    connect(&model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex& parentIndex) {
        if (!parentIndex.isValid())
            expandAll();
    });
    expandAll();
}

void ContactTreeView::setDecoration(Decoration decoration)
{
    delegate_->setDecoration(std::move(decoration));
    // Changing the decoration emits no model change, so the rows are repainted by hand.
    viewport()->update();
}

QString ContactTreeView::userAt(const QPoint& pos) const
{
    return indexAt(pos).data(ContactTreeModel::UserIdRole).toString();
}

void ContactTreeView::dragEnterEvent(QDragEnterEvent* event)
{
    // On entry only the handler and the presence of URLs are checked; whether the cursor is over a
    // user is decided as it moves.
    if (dropHandler_ && event->mimeData()->hasUrls())
        event->acceptProposedAction();
    else
        event->ignore();
}

void ContactTreeView::dragMoveEvent(QDragMoveEvent* event)
{
    if (dropHandler_ && event->mimeData()->hasUrls() && !userAt(event->position().toPoint()).isEmpty())
        event->acceptProposedAction();
    else
        event->ignore();
}

void ContactTreeView::dropEvent(QDropEvent* event)
{
    const QString id = userAt(event->position().toPoint());
    if (!dropHandler_ || id.isEmpty())
        return event->ignore();
    QStringList files;
    // Remote URLs are left out; a drop that carries no local file is refused and the handler is
    // not called.
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            files.append(url.toLocalFile());
    if (files.isEmpty())
        return event->ignore();
    event->acceptProposedAction();
    dropHandler_(id, files);
}

} // namespace oskel::client::ui
