#pragma once

#include <functional>

#include <QElapsedTimer>
#include <QObject>
#include <QStringList>

#include "client/session/UserNotices.h"
#include "client/transfer/FtpTransfer.h"
#include "client/transfer/TransferProgress.h"
#include "client/session/SessionServices.h"
#include "protocol/ConversationRecords.h"

namespace oskel::client {

// One file transfer as its window shows it, without the window: an upload that is then
// offered to every recipient, or a received offer that is downloaded into the partial
// file and renamed when it is complete. Questions that need the user go to an asker;
// boxes go to the session's notices unless the window shows them.
class Transfer : public QObject {
    Q_OBJECT
public:
    enum class Mode { Send, Receive };
    enum class Answer { Yes, No, Cancel };
    // Asks a question with the buttons Yes and No (and Cancel when `withCancel`) and
    // calls `done` with the answer; without an asker every question is answered "No"
    // (or "Cancel").
    using Asker = std::function<void(const QString& text, bool withCancel, std::function<void(Answer)> done)>;

    // Shows a box for this transfer; without one the boxes go to the session's notices.
    using Boxes = std::function<void(UserNotices::BoxKind kind, const QString& text)>;

    Transfer(const SessionServices& session, Mode mode, QObject* parent = nullptr);

    Mode mode() const { return mode_; }
    void setAsker(Asker asker) { asker_ = std::move(asker); }
    void setBoxes(Boxes boxes) { boxes_ = std::move(boxes); }

    // The warning for a file beyond the file size limit ("FileLimitMB", 0 for none);
    // empty when the file may be sent.
    static QString sizeLimitWarning(qint64 limitMB, qint64 fileSize);

    // Send mode.
    QStringList RecipientIDs;
    QStringList RecipientNames;
    QString localPath;
    QString message; // sent with the offer
    bool IsScreenShot = false;
    QString offeredName; // a screen shot's name, which the user may edit
    // Receive mode.
    QString SenderID;
    QString SenderName;
    QString target; // where the file goes; its partial file is target + ".im"

    QString FileName;
    QString RegFileName;

    // Receive mode: takes the offer, and with "AUTORECFILE" on chooses the target in the
    // incoming folder and accepts by itself a second later, unless a file is there.
    void openForReceive(const protocol::TFileSendRecord& offer);
    // OK: connects, then uploads and offers, or downloads. `automatic`: by the automatic
    // acceptance, which never replaces a file and resumes without asking.
    void ok(bool automatic = false);
    // Cancel: stops a running transfer at once; a download keeps its partial file.
    void cancel();
    // After a transfer that failed in the middle: a download goes on from its partial
    // file without asking, an upload starts again under a new registered name.
    void retry();

    // What went wrong with the last attempt, in words; empty when nothing did.
    const QString& failure() const { return failure_; }
    bool canRetry() const { return !failure_.isEmpty() && !running_ && !sizeQuery_; }
    // The worker still runs an operation (a cancelled one ends at its next block).
    bool busy() const { return running_ || sizeQuery_ || ftp_.busy(); }

    const TransferProgress& progress() const { return progress_; }
    const QString& status() const { return status_; }
    bool running() const { return running_; }
    // The file's size in bytes once it is known (a sent file at once, a received one when
    // its download starts); -1 before.
    qint64 fileSize() const { return fileSize_; }

signals:
    void statusChanged();
    void progressChanged();
    // The transfer is over (done, failed or cancelled): the window closes.
    void closeRequested();
    // A finished download asks for its folder to be opened ("AUTOOPENDIC").
    void openFolderRequested(const QString& folder);
    // The worker's operation has ended (also a cancelled one).
    void ended();
    // The file arrived complete (a download) or was uploaded and offered to everyone.
    void delivered();

private:
    std::optional<FtpEndpoint> endpoint();
    void setStatus(const QString& text);
    void box(UserNotices::BoxKind kind, const QString& text);
    void ask(const QString& text, bool withCancel, std::function<void(Answer)> done);
    void startUpload();
    void startDownload(bool automatic);
    void sizeKnown(qint64 size);
    void download(bool resume);
    void finished(bool ok, bool cancelled, const QString& error);
    void sendOffers();
    void endDownload();
    bool setting(const QString& key, bool defaultOn) const;

    SessionServices session_;
    Mode mode_;
    FtpTransfer ftp_;
    TransferProgress progress_;
    Asker asker_;
    Boxes boxes_;
    QString failure_;
    QString status_;
    bool running_ = false;
    bool cancelled_ = false;
    bool automatic_ = false;
    bool sizeQuery_ = false;
    qint64 remoteSize_ = 0;
    qint64 partialSize_ = 0;
    qint64 fileSize_ = -1;
    QElapsedTimer clock_;
    std::optional<FtpEndpoint> endpoint_;
};

} // namespace oskel::client
