/*
 * Turns appended message texts into document content. Each text is split into emoticon pictures
 * and text runs, the runs are scanned for addresses that become anchors, and a block closes every
 * text. Anchors never navigate the view: openLink receives them and passes them to the desktop.
 * Folder links are the exception, since they carry an index into folders_ rather than a path.
 * Scrolling to the end is batched on a zero timer.
 */
#include "client/conversation/ui/MessageView.h"

#include <QDesktopServices>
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
    // Links open through the desktop; this view decides which.
    setOpenExternalLinks(false);
    // With openLinks off, a click only emits anchorClicked; the browser never loads the target
    // into this view.
    setOpenLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this, &MessageView::openLink);
    setUndoRedoEnabled(false);
}

QTextCharFormat MessageView::charFormat(const MessageFont& font)
{
    QTextCharFormat f;
    f.setFontFamilies({font.name});
    // A size of zero or less falls back to 8 points.
    f.setFontPointSize(font.size > 0 ? font.size : 8);
    f.setForeground(font.colour);
    f.setFontWeight(font.bold ? QFont::Bold : QFont::Normal);
    f.setFontItalic(font.italic);
    f.setFontUnderline(font.underline);
    return f;
}

void MessageView::insertRun(QTextCursor& cursor, const QString& text, const QTextCharFormat& format)
{
    // at marks the end of what is already inserted. Text before, between and after the matches
    // goes in with the plain format; an empty text inserts nothing.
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
    // Carriage returns go first, so "hi\r\n" ends as "hi". Only one closing line break is dropped,
    // so "hi\n\n" keeps an empty line.
    if (plain.endsWith(QLatin1Char('\n')))
        plain.chop(1); // every text ends its own line below
    for (const auto& piece : EmoticonCodec::split(plain, lastPicture_)) {
        if (piece.picture < 0) {
            insertRun(cursor, piece.text, format);
            continue;
        }
        // The picture is registered in the document before an image format refers to it by name.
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
        // The flag is cleared inside the timer, so the next batch of texts schedules its own
        // scroll.
        QTimer::singleShot(0, this, [this] {
            scrollPending_ = false;
            verticalScrollBar()->setValue(verticalScrollBar()->maximum());
        });
    }
}

void MessageView::appendFolderNotice(const QString& text, const QString& folder)
{
    AppendText(QStringLiteral(" /p60 ") + text, MessageFont::header());
    if (folder.isEmpty())
        return;
    // The link on the line below the notice (the last block, which AppendText left empty).
    folders_.append(folder);
    QTextCursor c(document());
    c.movePosition(QTextCursor::End);
    QTextCharFormat link = charFormat(MessageFont::header());
    link.setAnchor(true);
    // The href holds the folder's index, not its path: the first folder becomes "oskel-folder:0"
    // and the third "oskel-folder:2".
    link.setAnchorHref(QStringLiteral("oskel-folder:%1").arg(folders_.size() - 1));
    link.setForeground(palette().link());
    link.setFontUnderline(true);
    c.insertText(QStringLiteral("Open the folder"), link);
    c.insertBlock();
    c.setCharFormat(charFormat(MessageFont::header()));
}

void MessageView::openLink(const QUrl& url)
{
    if (url.scheme() == QLatin1String("oskel-folder")) {
        bool ok = false;
        // For "oskel-folder:2" the path is "2". A non-number, or an index past the end of
        // folders_, opens nothing.
        const int i = url.path().toInt(&ok);
        if (ok && i >= 0 && i < folders_.size())
            QDesktopServices::openUrl(QUrl::fromLocalFile(folders_[i]));
        return;
    }
    QDesktopServices::openUrl(url);
}

} // namespace oskel::client::ui
