/*
 * Paints a message cell in two passes. First the style draws the cell without its text. Then the
 * text is split by EmoticonCodec::split up to lastPicture_ and drawn piece by piece from left to
 * right, pictures and text runs alike, until the text area is full.
 */
#include "client/conversation/ui/MessageCellDelegate.h"

#include <QApplication>
#include <QPainter>

#include "client/conversation/EmoticonCodec.h"
#include "client/conversation/ui/EmoticonPictures.h"

namespace oskel::client::ui {

MessageCellDelegate::MessageCellDelegate(int lastPicture, QObject* parent)
    : QStyledItemDelegate(parent), lastPicture_(lastPicture)
{
}

void MessageCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    const QString text = opt.text;
    // The text is taken out of the option so drawControl paints only the background, selection and
    // focus, leaving the text to the loop below.
    opt.text.clear();
    QStyle* style = opt.widget ? opt.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget); // background and selection

    const QRect area = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, opt.widget).adjusted(2, 0, -2, 0);
    const QFontMetrics fm(opt.font);
    // Pictures are 20 pixels but never taller than the area less 2: a 16-pixel area gives 14-pixel
    // pictures.
    const int side = std::min(area.height() - 2, EmoticonPictures::kSize);
    painter->save();
    painter->setClipRect(area);
    painter->setFont(opt.font);
    painter->setPen(opt.palette.color(opt.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
    int x = area.left();
    for (const auto& piece : EmoticonCodec::split(text, lastPicture_)) {
        if (x >= area.right())
            break;
        if (piece.picture >= 0) {
            const QImage picture = EmoticonPictures::picture(piece.picture, painter->device()->devicePixelRatioF());
            // Centred vertically: in an area 24 high, a 20-pixel picture starts 2 pixels below the
            // top.
            painter->drawImage(QRect(x, area.top() + (area.height() - side) / 2, side, side), picture);
            x += side + 1;
            continue;
        }
        // Lines of a message are shown side by side in one cell.
        const QString run = QString(piece.text).replace(QLatin1String("\r\n"), QLatin1String(" "));
        const int width = fm.horizontalAdvance(run);
        // Only the run that crosses the right edge is elided, to the width left from x. The next
        // piece then starts at or past the edge, and the loop stops.
        const QString shown = x + width > area.right() ? fm.elidedText(run, Qt::ElideRight, area.right() - x) : run;
        painter->drawText(QRect(x, area.top(), area.right() - x, area.height()), Qt::AlignVCenter | Qt::AlignLeft,
                          shown);
        x += fm.horizontalAdvance(shown);
    }
    painter->restore();
}

} // namespace oskel::client::ui
