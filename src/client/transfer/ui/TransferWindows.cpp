#include "client/transfer/ui/TransferWindows.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>
#include <QTimer>

#include "client/session/Clock.h"
#include "client/session/SessionEvents.h"
#include "client/session/SignInState.h"
#include "client/session/TUser.h"
#include "client/session/UserDirectory.h"
#include "client/session/UserNotices.h"
#include "client/session/ui/TfrmMain.h"
#include "client/transfer/Transfer.h"
#include "client/transfer/TransferCore.h"
#include "client/transfer/TransferNames.h"
#include "client/transfer/ui/TfrmCapScreen.h"
#include "client/transfer/ui/TfrmTransfer.h"
#include "client/session/ui/WindowCascade.h"

namespace oskel::client::ui {

TransferWindows::TransferWindows(TransferCore& transfers, QObject* parent) : QObject(parent), transfers_(transfers)
{
    grabber_ = [this](DesktopGrab::Done done) { grab_.grab(std::move(done)); };
    connect(&transfers_, &TransferCore::transferOpened, this, [this](Transfer* t) {
        TfrmTransfer* w = openWindow(*t);
        // An offer does not take the focus from what the user is doing; it flashes.
        w->setAttribute(Qt::WA_ShowWithoutActivating);
        w->show();
    });
    // A sign-in or sign-out by hand ends the old session's transfers and their windows.
    connect(&transfers_.session().events, &SessionEvents::sessionChangedByUser, this, &TransferWindows::closeAll);
}

TransferWindows::~TransferWindows()
{
    closeAll();
}

void TransferWindows::attach(TfrmMain& main)
{
    main.registerCommand(TfrmMain::Command::SendFile, [this](const QStringList& ids) { sendFiles(ids); });
    main.setDropHandler([this](const QString& userId, const QStringList& files) {
        // Dropping a file is sending it: the right to send files applies.
        if (transfers_.session().notices.allowed(protocol::Right::File))
            sendFiles({userId}, files);
    });
}

std::vector<TfrmTransfer*> TransferWindows::windows() const
{
    std::vector<TfrmTransfer*> all;
    for (const auto& w : windows_)
        if (w)
            all.push_back(w);
    return all;
}

void TransferWindows::warn(const QString& text)
{
    transfers_.session().notices.box(UserNotices::BoxKind::Warning, text);
}

TfrmTransfer* TransferWindows::openWindow(Transfer& transfer)
{
    auto* w = new TfrmTransfer(transfers_.session(), transfer);
    const std::vector<TfrmTransfer*> open = windows();
    cascadeFrom(*w, open.empty() ? nullptr : open.back());
    if (openFolder_)
        w->setFolderOpener(openFolder_);
    std::erase_if(windows_, [](const QPointer<TfrmTransfer>& p) { return p.isNull(); });
    windows_.emplace_back(w);
    connect(w, &TfrmTransfer::dismissed, this, [this, w] { dismissed(w); });
    emit windowOpened(w);
    return w;
}

void TransferWindows::dismissed(TfrmTransfer* window)
{
    // The window and its transfer go once the worker has let go of the files, from the
    // event loop (never inside one of their own signals).
    const QPointer<TfrmTransfer> w(window);
    const QPointer<Transfer> t(window->transfer());
    const auto release = [this, w, t] {
        QTimer::singleShot(0, this, [w, t] {
            delete t.data();
            delete w.data();
        });
    };
    if (!t || !t->busy())
        release();
    else
        connect(t, &Transfer::ended, this, release, Qt::SingleShotConnection);
}

Transfer* TransferWindows::openForSend(const QStringList& userIds)
{
    // One name per id: the user's name where the directory knows the id, else the id.
    QStringList names;
    for (const QString& id : userIds) {
        const TUser* u = transfers_.session().directory.findUser(id);
        names.append(u && !u->Name.isEmpty() ? u->Name : id);
    }
    return transfers_.openForSend(userIds, names);
}

void TransferWindows::sendFiles(const QStringList& userIds, const QStringList& files)
{
    if (userIds.isEmpty())
        return;
    if (files.isEmpty()) {
        TfrmTransfer* w = openWindow(*openForSend(userIds));
        w->show();
        w->btnBrowsSendClick();
        return;
    }
    for (const QString& file : files) {
        const QFileInfo info(file);
        if (!info.isFile()) {
            warn(QStringLiteral("Can not find this file."));
            continue;
        }
        const QString tooLarge = Transfer::sizeLimitWarning(transfers_.session().state.FileLimitMB, info.size());
        if (!tooLarge.isEmpty()) {
            warn(tooLarge);
            continue;
        }
        TfrmTransfer* w = openWindow(*openForSend(userIds));
        w->setLocalFile(info.absoluteFilePath());
        w->show();
        w->raise();
        w->activateWindow();
    }
}

void TransferWindows::sendScreenShot(const QStringList& userIds)
{
    if (userIds.isEmpty() || capture_)
        return;
    grabber_([this, userIds](const QImage& screen, const QRect& geometry) {
        if (screen.isNull()) {
            warn(QStringLiteral("The screen cannot be captured on this desktop."));
            return;
        }
        auto* capture = new TfrmCapScreen(screen, geometry);
        capture->setAttribute(Qt::WA_DeleteOnClose);
        capture_ = capture;
        connect(capture, &QDialog::accepted, this,
                [this, capture, userIds] { sendImage(userIds, capture->picture()); });
        emit captureOpened(capture);
        capture->open();
        capture->raise();
        capture->activateWindow();
    });
}

void TransferWindows::sendImage(const QStringList& userIds, const QImage& image)
{
    if (userIds.isEmpty() || image.isNull())
        return;
    // The JPEG lives as long as its window; the offered name is generated, not the file's.
    auto* file = new QTemporaryFile(QDir(QDir::tempPath()).filePath(QStringLiteral("ReportXXXXXX.jpg")));
    if (!file->open() || file->write(TransferCore::screenShotJpeg(image)) <= 0 || !file->flush()) {
        delete file;
        warn(QStringLiteral("Fail to transfer file."));
        return;
    }
    file->close();
    TfrmTransfer* w = openWindow(*openForSend(userIds));
    file->setParent(w);
    w->setScreenShot(file->fileName(), TransferNames::screenShotName(transfers_.session().state.LoginID, transfers_.session().clock.now()));
    w->show();
    w->raise();
    w->activateWindow();
}

void TransferWindows::closeAll()
{
    if (capture_)
        capture_->reject();
    // The transfers stop and go first (their workers let go of the files), then the
    // windows that showed them.
    transfers_.closeAll();
    const auto all = windows_;
    windows_.clear();
    for (const auto& w : all)
        delete w.data();
}

} // namespace oskel::client::ui
