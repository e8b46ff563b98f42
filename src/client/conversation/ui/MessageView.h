#pragma once

#include <QTextBrowser>

#include "client/conversation/MessageFont.h"

namespace oskel::client::ui {

// A read-only view of message texts: emoticon tokens up to the view's last picture
// become pictures, web and mail addresses become links that open in the desktop's
// browser or mail program, and every appended text ends its line.
class MessageView : public QTextBrowser {
    Q_OBJECT
public:
    // `lastPicture`: 60 in a conversation (the notice picture included), 59 in the history.
    explicit MessageView(int lastPicture, QWidget* parent = nullptr);

    void AppendText(const QString& text, const MessageFont& font);
    // A notice of the program with a link that opens `folder` (none when it is empty).
    // Only links made here open local folders; addresses in message texts never do.
    void appendFolderNotice(const QString& text, const QString& folder);

    static QTextCharFormat charFormat(const MessageFont& font);

private:
    void insertRun(QTextCursor& cursor, const QString& text, const QTextCharFormat& format);

    void openLink(const QUrl& url);

    int lastPicture_;
    QStringList folders_;
    bool scrollPending_ = false;
};

} // namespace oskel::client::ui
