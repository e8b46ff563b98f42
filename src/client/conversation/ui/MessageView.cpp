#include "client/conversation/ui/MessageView.h"

#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTimer>

#include "client/conversation/EmoticonCodec.h"
#include "client/conversation/ui/EmoticonPictures.h"

namespace oskel::client::ui {

namespace {
// Web addresses (with a scheme or starting "www."), and mail addresses.
const QRegularExpression kLink(QStringLiteral(R"((?:(?:https?|ftp)://|www\.)[^\s<>"]+[^\s<>".,;:!?)\]'}]|)"
                                              R"([A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,})"),
                               QRegularExpression::CaseInsensitiveOption);

QString hrefOf(const QString& link)
{
    if (link.contains(QLatin1Char('@')) && !link.contains(QLatin1String("://")))
        return QStringLiteral("mailto:") + link;
    if (link.startsWith(QLatin1String("www."), Qt::CaseInsensitive))
        return QStringLiteral("http://") + link;
    return link;
}
} // namespace

MessageView::MessageView(int lastPicture, QWidget* parent) : QTextBrowser(parent), lastPicture_(lastPicture)
{
    setReadOnly(true);
    setOpenExternalLinks(true); // through QDesktopServices
    setOpenLinks(true);
    setUndoRedoEnabled(false);
}

QTextCharFormat MessageView::charFormat(const MessageFont& font)
{
    QTextCharFormat f;
    f.setFontFamilies({font.name});
    f.setFontPointSize(font.size > 0 ? font.size : 8);
    f.setForeground(font.colour);
    f.setFontWeight(font.bold ? QFont::Bold : QFont::Normal);
    f.setFontItalic(font.italic);
    f.setFontUnderline(font.underline);
    return f;
}

void MessageView::insertRun(QTextCursor& cursor, const QString& text, const QTextCharFormat& format)
{
    qsizetype at = 0;
    auto it = kLink.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        if (m.capturedStart() > at)
            cursor.insertText(text.mid(at, m.capturedStart() - at), format);
        QTextCharFormat link = format;
        link.setAnchor(true);
        link.setAnchorHref(hrefOf(m.captured()));
        link.setForeground(QColor(0, 0, 238));
        link.setFontUnderline(true);
        cursor.insertText(m.captured(), link);
        at = m.capturedEnd();
    }
    if (at < text.size())
        cursor.insertText(text.mid(at), format);
}

void MessageView::AppendText(const QString& text, const MessageFont& font)
{
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    const QTextCharFormat format = charFormat(font);
    QString plain = text;
    plain.remove(QLatin1Char('\r'));
    if (plain.endsWith(QLatin1Char('\n')))
        plain.chop(1); // every text ends its own line below
    for (const auto& piece : EmoticonCodec::split(plain, lastPicture_)) {
        if (piece.picture < 0) {
            insertRun(cursor, piece.text, format);
            continue;
        }
        EmoticonPictures::addTo(*document(), piece.picture);
        QTextImageFormat image;
        image.setName(EmoticonCodec::imageName(piece.picture));
        image.setWidth(EmoticonPictures::kSize);
        image.setHeight(EmoticonPictures::kSize);
        image.setVerticalAlignment(QTextCharFormat::AlignMiddle);
        cursor.insertImage(image);
    }
    cursor.insertBlock();
    cursor.setCharFormat(format);
    // To the end once the texts that arrive together are in (one layout, not one per text).
    if (!scrollPending_) {
        scrollPending_ = true;
        QTimer::singleShot(0, this, [this] {
            scrollPending_ = false;
            verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        });
    }
}

} // namespace oskel::client::ui
