#pragma once

#include <functional>

#include <QStringList>
#include <QTreeView>

namespace oskel::client {
class ContactTreeModel;
} // namespace oskel::client

namespace oskel::client::ui {

class DecorationDelegate;

// A view on one of the core's contact trees: expanded whenever roots arrive, files
// dropped on a user node go to the drop handler, and a decoration (unread counts) is
// drawn after a user node's text.
class ContactTreeView : public QTreeView {
public:
    using DropHandler = std::function<void(const QString& userId, const QStringList& files)>;
    using Decoration = std::function<QString(const QString& userId)>;

    explicit ContactTreeView(ContactTreeModel& model, QWidget* parent = nullptr);

    // Without a handler the tree takes no drops.
    void setDropHandler(DropHandler handler) { dropHandler_ = std::move(handler); }
    void setDecoration(Decoration decoration);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QString userAt(const QPoint& pos) const;

    DropHandler dropHandler_;
    DecorationDelegate* delegate_ = nullptr;
};

} // namespace oskel::client::ui
