#pragma once

#include <functional>

#include <QImage>
#include <QStringList>
#include <QTextEdit>

#include "client/conversation/MessageFont.h"

namespace oskel::client::ui {

// The send box: rich text of at most 1024 characters (an emoticon counts as one), the
// Enter key by the "ENTERSEND" rule, emoticons inserted as pictures that keep their
// number. Pasted or dropped files and pictures go to handlers when they are set; other
// pasted content comes in as plain text.
class SendBox : public QTextEdit {
    Q_OBJECT
public:
    static constexpr int kMaxCharacters = 1024;

    explicit SendBox(QWidget* parent = nullptr);

    // true: Enter sends and Ctrl+Enter breaks the line; false: the other way round.
    void setEnterSends(bool enterSends) { enterSends_ = enterSends; }
    bool enterSends() const { return enterSends_; }
    void insertEmoticon(int picture);
    int characterCount() const;
    // The font of what is typed; text typed so far takes it too, as the whole message
    // travels in one font.
    void setComposingFont(const MessageFont& font);

    std::function<void(const QStringList& files)> filesDropped;
    std::function<void(const QImage& image)> imagePasted;

signals:
    // A key asked to send (the window sends only while Send is enabled).
    void sendRequested();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    void enforceLimit();

    bool enterSends_ = true;
    bool trimming_ = false;
};

} // namespace oskel::client::ui
