#pragma once

#include <QStyledItemDelegate>

namespace oskel::client::ui {

// Draws a message text in a table cell as the conversation showed it: emoticon tokens
// as their pictures, the rest as text, cut off with "..." where the cell ends.
class MessageCellDelegate : public QStyledItemDelegate {
public:
    MessageCellDelegate(int lastPicture, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    int lastPicture_;
};

} // namespace oskel::client::ui
