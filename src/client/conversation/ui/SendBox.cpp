/*
 * Holds a rich-text edit to the message rules. enforceLimit runs after every change and cuts the
 * text back to kMaxCharacters. keyPressEvent decides between sending and breaking the line. The
 * MIME overrides send dropped files and pasted images to the optional handlers before falling back
 * to plain text. Emoticons are images named through EmoticonCodec, and their pictures are
 * registered in the document first.
 */
#include "client/conversation/ui/SendBox.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QTextCursor>
#include <QUrl>

#include "client/conversation/EmoticonCodec.h"
#include "client/conversation/ui/EmoticonPictures.h"

namespace oskel::client::ui {

SendBox::SendBox(QWidget* parent) : QTextEdit(parent)
{
    setAcceptRichText(false);
    connect(this, &QTextEdit::textChanged, this, &SendBox::enforceLimit);
}

void SendBox::setComposingFont(const MessageFont& f)
{
    QFont font(f.name);
    font.setPointSize(f.size);
    font.setBold(f.bold);
    font.setItalic(f.italic);
    font.setUnderline(f.underline);
    // The font goes to the default font, the palette, every existing character and the typing
    // format, so both old and new text take it.
    document()->setDefaultFont(font);
    QPalette p = palette();
    p.setColor(QPalette::Text, f.colour);
    setPalette(p);
    QTextCursor all(document());
    all.select(QTextCursor::Document);
    QTextCharFormat cf;
    cf.setFont(font);
    cf.setForeground(f.colour);
    all.mergeCharFormat(cf);
    QTextCharFormat typing = currentCharFormat();
    typing.merge(cf);
    setCurrentCharFormat(typing);
}

int SendBox::characterCount() const
{
    return document()->characterCount() - 1; // without the closing paragraph mark
}

void SendBox::enforceLimit()
{
    if (trimming_)
        return;
    const int over = characterCount() - kMaxCharacters;
    if (over <= 0)
        return;
    // What was just typed or pasted is cut back at the caret.
    trimming_ = true;
    QTextCursor c = textCursor();
    const int end = c.position();
    // Example: 1030 characters with the caret at 500 removes positions 494 to 500, the last 6
    // characters before the caret.
    c.setPosition(std::max(0, end - over));
    c.setPosition(end, QTextCursor::KeepAnchor);
    c.removeSelectedText();
    // Example: with the caret at 3 and 6 characters over, the first cut removes 0 to 3. That
    // leaves 3 over, which this cut takes from the end of the text.
    if (characterCount() > kMaxCharacters) { // the caret was not after the new text
        c.movePosition(QTextCursor::End);
        c.setPosition(kMaxCharacters, QTextCursor::KeepAnchor);
        c.removeSelectedText();
    }
    trimming_ = false;
}

void SendBox::insertEmoticon(int picture)
{
    EmoticonPictures::addTo(*document(), picture);
    QTextImageFormat image;
    image.setName(EmoticonCodec::imageName(picture));
    image.setWidth(EmoticonPictures::kSize);
    image.setHeight(EmoticonPictures::kSize);
    image.setVerticalAlignment(QTextCharFormat::AlignMiddle);
    QTextCursor c = textCursor();
    c.insertImage(image);
    // Setting the cursor back moves the visible caret past the picture.
    setTextCursor(c);
}

void SendBox::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // The keypad flag is ignored, so keypad Enter acts like Return. With enterSends_ true,
        // Enter or Shift+Enter sends and Ctrl+Enter breaks the line; with it false, only
        // Ctrl+Enter sends.
        const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
        const bool ctrlAlone = mods == Qt::ControlModifier;
        if (enterSends_ != ctrlAlone) {
            emit sendRequested();
            event->accept();
            return;
        }
        // A line break (a new paragraph whatever the modifiers).
        textCursor().insertBlock();
        ensureCursorVisible();
        event->accept();
        return;
    }
    QTextEdit::keyPressEvent(event);
}

bool SendBox::canInsertFromMimeData(const QMimeData* source) const
{
    // Images and URLs are accepted only while their handler is set.
    return source->hasText() || (source->hasImage() && imagePasted) || (source->hasUrls() && filesDropped);
}

void SendBox::insertFromMimeData(const QMimeData* source)
{
    // Files come first, then images, then text. A drop with no local file falls through to the
    // image and text cases, and text goes in plain at the caret.
    if (source->hasUrls() && filesDropped) {
        QStringList files;
        for (const QUrl& url : source->urls())
            if (url.isLocalFile())
                files << url.toLocalFile();
        if (!files.isEmpty()) {
            filesDropped(files);
            return;
        }
    }
    if (source->hasImage() && imagePasted) {
        const QImage image = qvariant_cast<QImage>(source->imageData());
        if (!image.isNull()) {
            imagePasted(image);
            return;
        }
    }
    if (source->hasText())
        textCursor().insertText(source->text());
}

} // namespace oskel::client::ui
