/*
 * Ties one `FtpTransfer` to the state of a transfer window. `ok()` resolves the endpoint and
 * starts an upload, or first a size query for a download. `sizeKnown` then settles replacing the
 * target and resuming the ".im" partial file before `download()` starts. `finished()` sorts out
 * the end: the size query's end, a cancellation, a failure (text kept in `failure_` for a retry),
 * or a success leading to `sendOffers` or `endDownload`. `running_` and `sizeQuery_` mark which
 * worker operation is in flight; `remoteSize_` and `partialSize_` carry the byte counts between
 * these steps.
 */
#include "client/transfer/Transfer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QTimer>

#include "client/session/Clock.h"
#include "client/session/IncomingFolder.h"
#include "client/session/RecordSender.h"
#include "client/session/ServerRoute.h"
#include "client/session/SignInState.h"
#include "client/session/UserSettings.h"
#include "client/session/WireText.h"
#include "client/transfer/TransferNames.h"
#include "protocol/GuidText.h"
#include "protocol/MessageBuilder.h"

namespace oskel::client {

namespace {
const QString kWait = QStringLiteral("Waiting for response......");
const QString kNoServer = QStringLiteral("Can not find any valid file server address.");
const QString kFailed = QStringLiteral("Fail to transfer file.");
const QString kDone = QStringLiteral("File-transfer completed");
const QString kNotFound = QStringLiteral("Can not find this file.");
const QString kReplace = QStringLiteral("File already exists, do you want to replace it?");
const QString kResume = QStringLiteral("The file has been partly downloaded. Download the rest?");
} // namespace

Transfer::Transfer(const SessionServices& session, Mode mode, QObject* parent)
    : QObject(parent), session_(session), mode_(mode)
{
    connect(&ftp_, &FtpTransfer::began, this, [this](qint64 expected) {
        // The clock starts with the first bytes, so connecting time is not counted in the elapsed
        // time.
        clock_.start();
        progress_.begin(expected, partialSize_, remoteSize_, mode_ == Mode::Send);
        emit progressChanged();
    });
    connect(&ftp_, &FtpTransfer::progressed, this, [this](qint64 moved) {
        // Before `began`, the clock is invalid and 0 ms is passed.
        progress_.progress(moved, clock_.isValid() ? clock_.elapsed() : 0);
        emit progressChanged();
    });
    connect(&ftp_, &FtpTransfer::sizeKnown, this, &Transfer::sizeKnown);
    connect(&ftp_, &FtpTransfer::finished, this, &Transfer::finished);
}

bool Transfer::setting(const QString& key, bool defaultOn) const
{
    return session_.settings.isOn(key, defaultOn);
}

void Transfer::setStatus(const QString& text)
{
    status_ = text;
    emit statusChanged();
}

void Transfer::box(UserNotices::BoxKind kind, const QString& text)
{
    // A window's own boxes take precedence over the session's notices.
    if (boxes_)
        boxes_(kind, text);
    else
        session_.notices.box(kind, text);
}

QString Transfer::sizeLimitWarning(qint64 limitMB, qint64 fileSize)
{
    // The limit is in decimal megabytes. Example: with a limit of 10, a file of 10,000,000 bytes
    // passes and one of 10,000,001 bytes is warned about; a limit of 0 or below never warns.
    if (limitMB <= 0 || fileSize <= limitMB * 1'000'000)
        return {};
    return QStringLiteral("This file is %1; you can send files of up to %2 MB.")
        .arg(QLocale::system().formattedDataSize(fileSize, 1, QLocale::DataSizeSIFormat), QString::number(limitMB));
}

void Transfer::ask(const QString& text, bool withCancel, std::function<void(Answer)> done)
{
    if (asker_)
        asker_(text, withCancel, std::move(done));
    else
        done(withCancel ? Answer::Cancel : Answer::No);
}

std::optional<FtpEndpoint> Transfer::endpoint()
{
    const auto& s = session_.state;
    const auto& proxy = session_.route.proxySettings();
    // The proxy counts only when the session uses one and proxy settings exist.
    const auto server = TransferNames::chooseFileServer(session_.route.serverIPs(), s.UseProxy && proxy.has_value());
    if (!server) {
        box(UserNotices::BoxKind::Error, kNoServer);
        return std::nullopt;
    }
    FtpEndpoint e;
    e.host = server->host;
    e.port = s.ServerFtpPort;
    e.passive = server->passive;
    // The file service logs in with the session's own credentials.
    e.user = s.LoginID;
    e.password = s.LoginPassword;
    if (s.UseProxy)
        e.proxy = proxy;
    return e;
}

void Transfer::openForReceive(const protocol::TFileSendRecord& offer)
{
    FileName = fromWire(offer.FileName);
    RegFileName = fromWire(offer.RegFileName);
    SenderID = fromWire(offer.SenderID);
    SenderName = fromWire(offer.SenderName);
    message = fromWire(offer.Note);
    if (!setting(QStringLiteral("AUTORECFILE"), false))
        return;
    const QString folder = IncomingFolder::ensure(session_.settings);
    if (folder.isEmpty())
        return; // the window waits for the user
    target = QDir(folder).filePath(TransferNames::receivedFileName(FileName));
    // An existing file is never replaced by itself: the window waits for the user.
    if (!QFileInfo::exists(target))
        QTimer::singleShot(1000, this, [this] { ok(true); });
}

void Transfer::ok(bool automatic)
{
    // A second OK while any operation is in flight is ignored.
    if (running_ || sizeQuery_)
        return;
    // Computed anew on every attempt, so a retry uses the route as it is at that moment.
    endpoint_ = endpoint();
    if (!endpoint_)
        return;
    setStatus(kWait);
    // Reset so that an earlier cancel or failure does not affect this attempt.
    cancelled_ = false;
    failure_.clear();
    if (mode_ == Mode::Send)
        startUpload();
    else
        startDownload(automatic);
}

void Transfer::startUpload()
{
    const QFileInfo file(localPath.trimmed());
    if (localPath.trimmed().isEmpty() || !file.exists())
        return; // the status text stays
    if (const QString warning = sizeLimitWarning(session_.state.FileLimitMB, file.size()); !warning.isEmpty()) {
        box(UserNotices::BoxKind::Warning, warning);
        setStatus({});
        return;
    }
    FileName = file.fileName();
    // The server stores the file under this fresh name, which the offer carries, apart from the
    // shown `FileName`.
    RegFileName = QString::fromStdString(protocol::NewGuidText());
    // An upload always starts at byte 0, so all of it counts as remote.
    remoteSize_ = file.size();
    partialSize_ = 0;
    fileSize_ = file.size();
    running_ = true;
    ftp_.upload(*endpoint_, file.filePath(), RegFileName);
}

void Transfer::startDownload(bool automatic)
{
    if (!TransferNames::validRegisteredName(RegFileName)) {
        box(UserNotices::BoxKind::Error, kNotFound);
        setStatus({});
        return;
    }
    if (target.trimmed().isEmpty()) {
        setStatus({});
        return; // the window asks for a target first
    }
    // The size first; the rest follows when it is known.
    automatic_ = automatic;
    // Keeps `ok()` and `retry()` blocked until `finished` reports the query's end.
    sizeQuery_ = true;
    ftp_.querySize(*endpoint_, RegFileName);
}

void Transfer::sizeKnown(qint64 size)
{
    // After a cancel, the answer is dropped; `finished` still clears `sizeQuery_`.
    if (cancelled_)
        return;
    if (size < 0) {
        box(UserNotices::BoxKind::Error, kNotFound);
        setStatus({});
        return;
    }
    remoteSize_ = size;
    fileSize_ = size;
    const QString partial = target + QStringLiteral(".im");
    const bool automatic = automatic_;
    // Captured by value because it may run later, from the asker, after `sizeKnown` has returned.
    // With no partial file it downloads anew; automatic acceptance resumes; otherwise Yes resumes,
    // No starts over, and Cancel stops.
    const auto afterReplace = [this, partial, automatic] {
        if (!QFileInfo::exists(partial)) {
            download(false);
            return;
        }
        if (automatic) {
            download(true);
            return;
        }
        ask(kResume, true, [this](Answer a) {
            if (a == Answer::Cancel)
                setStatus({});
            else
                download(a == Answer::Yes);
        });
    };
    if (!QFileInfo::exists(target)) {
        afterReplace();
        return;
    }
    // An automatic acceptance leaves an existing target untouched.
    if (automatic) { // never replaced by itself
        setStatus({});
        return;
    }
    ask(kReplace, false, [this, afterReplace](Answer a) {
        // If the old file cannot be removed, the download does not start.
        if (a != Answer::Yes || !QFile::remove(target)) {
            setStatus({});
            return;
        }
        afterReplace();
    });
}

void Transfer::download(bool resume)
{
    const QString partial = target + QStringLiteral(".im");
    // Example: remote 10,000 bytes and a 4,000-byte partial file give `partialSize_` 4,000 and
    // `remoteSize_` 6,000, the bytes this download must move.
    partialSize_ = resume ? QFileInfo(partial).size() : 0;
    remoteSize_ -= partialSize_;
    running_ = true;
    ftp_.download(*endpoint_, RegFileName, partial, resume);
}

void Transfer::cancel()
{
    // Set first, so that a `sizeKnown` or `finished` still queued is treated as cancelled. The
    // window closes at once while the worker stops at its next block.
    cancelled_ = true;
    ftp_.cancel();
    emit closeRequested();
}

void Transfer::retry()
{
    if (!canRetry())
        return;
    // A download goes on as the automatic acceptance does: from the partial file,
    // without the question, never over a file that appeared meanwhile.
    ok(mode_ == Mode::Receive);
}

void Transfer::finished(bool ok, bool cancelled, const QString& error)
{
    // Cleared here rather than in `sizeKnown`, because this `finished` comes after it, even when
    // `sizeKnown` has already started the download with `running_` set.
    if (sizeQuery_) { // the size query's end; its answer came before
        sizeQuery_ = false;
        emit ended();
        return;
    }
    // Nothing of this object was running; only the end is reported.
    if (!running_) {
        emit ended();
        return;
    }
    running_ = false;
    if (cancelled || cancelled_) {
        emit ended();
        return; // an aborted upload offers nothing; a download keeps its partial file
    }
    if (!ok) {
        const QLocale c = QLocale::c();
        const QString moved = c.formattedDataSize(progress_.value());
        // Using the larger value shows the whole size even if `began` never came and the progress
        // has no maximum.
        const QString whole = c.formattedDataSize(std::max<qint64>(progress_.maximum(), remoteSize_ + partialSize_));
        failure_ = mode_ == Mode::Send
                       ? QStringLiteral("The upload stopped after %1 of %2 (%3). Nothing was offered; "
                                        "Try Again sends the file anew.")
                             .arg(moved, whole, error)
                       : QStringLiteral("The download stopped after %1 of %2 (%3). The part received is kept; "
                                        "Resume goes on from there.")
                             .arg(moved, whole, error);
        box(UserNotices::BoxKind::Error, kFailed);
        setStatus({});
        emit ended();
        return;
    }
    emit ended();
    // The progress is completed before the offers go out or the file is renamed.
    progress_.end();
    emit progressChanged();
    if (mode_ == Mode::Send)
        sendOffers();
    else
        endDownload();
}

void Transfer::sendOffers()
{
    const auto& s = session_.state;
    const QString sendTime = session_.clock.now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    bool sent = true;
    // The loop stops at the first failed send; the remaining recipients get no offer, and
    // `kFailed` is shown.
    for (qsizetype i = 0; i < RecipientIDs.size() && sent; ++i) {
        protocol::TFileSendRecord r;
        r.SenderID = toWire(s.LoginID);
        r.SenderName = toWire(s.LoginName);
        r.ReceiverID = toWire(RecipientIDs[i]);
        r.ReceiverName = toWire(RecipientNames.value(i));
        r.Note = toWire(message);
        r.SendTime = toWire(sendTime);
        // Every recipient gets the same registered name; a screen shot is offered under its edited
        // name.
        r.FileName = toWire(IsScreenShot ? offeredName : FileName);
        r.RegFileName = toWire(RegFileName);
        sent = session_.sender.sendToServer(protocol::buildFileSend(r));
    }
    box(UserNotices::BoxKind::Information, sent ? kDone : kFailed);
    if (sent)
        emit delivered();
    emit closeRequested();
}

void Transfer::endDownload()
{
    // Complete only with the size the server reported; then it takes the target name.
    const QString partial = target + QStringLiteral(".im");
    const qint64 have = QFileInfo(partial).size();
    // Example: 4,000 + 6,000 means the ".im" file must hold exactly 10,000 bytes.
    const bool complete = have == partialSize_ + remoteSize_;
    if (!complete) {
        // A short file stays partial; the window stays open to resume it.
        const QLocale c = QLocale::c();
        failure_ = QStringLiteral("The download ended with %1 of %2. The part received is kept; "
                                  "Resume goes on from there.")
                       .arg(c.formattedDataSize(have), c.formattedDataSize(partialSize_ + remoteSize_));
        box(UserNotices::BoxKind::Information, kFailed);
        setStatus({});
        return;
    }
    // `QFile::rename` does not overwrite an existing target; on failure, the partial file stays
    // and the window closes.
    if (!QFile::rename(partial, target)) {
        box(UserNotices::BoxKind::Information, kFailed);
        emit closeRequested();
        return;
    }
    emit delivered();
    // "AUTOCLOSEFILE" only suppresses the completion box; the window closes either way.
    if (!setting(QStringLiteral("AUTOCLOSEFILE"), false))
        box(UserNotices::BoxKind::Information, kDone);
    if (setting(QStringLiteral("AUTOOPENDIC"), false))
        emit openFolderRequested(QFileInfo(target).absolutePath());
    emit closeRequested();
}

} // namespace oskel::client
