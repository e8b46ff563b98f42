#pragma once

#include <functional>
#include <vector>

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QStringList>

#include "client/transfer/ui/DesktopGrab.h"

namespace oskel::client {
class Transfer;
class TransferCore;
} // namespace oskel::client

namespace oskel::client::ui {

class TfrmCapScreen;
class TfrmMain;
class TfrmTransfer;

// The transfer windows of the client: one for every received offer, and the send
// commands the other windows call. Owns its windows; a window goes when its transfer is
// over, and all go at a sign-in or sign-out by hand (running transfers stop first and
// keep their partial files).
class TransferWindows : public QObject {
    Q_OBJECT
public:
    explicit TransferWindows(TransferCore& transfers, QObject* parent = nullptr);
    ~TransferWindows() override;

    // "Send a File or Photo..." in the main window's menus, files dropped on a user node,
    // and the end of every window at the sign-in command.
    void attach(TfrmMain& main);

    // One send window per file for these recipients; without files, one window whose
    // file chooser opens at once. A file beyond the size limit gets the limit's box.
    void sendFiles(const QStringList& userIds, const QStringList& files = {});
    // The capture window on the frozen desktop; a confirmed rectangle opens a send window
    // for it as a screen shot.
    void sendScreenShot(const QStringList& userIds);
    // A picture (pasted, or marked on the screen) sent as a screen shot: JPEG, offered
    // under the generated name, which the user may still edit.
    void sendImage(const QStringList& userIds, const QImage& image);
    // Destroys every transfer window; running transfers stop first.
    void closeAll();

    std::vector<TfrmTransfer*> windows() const;
    // Where the desktop picture comes from (tests give one of their own).
    using Grabber = std::function<void(DesktopGrab::Done)>;
    void setGrabber(Grabber grabber) { grabber_ = std::move(grabber); }
    void setFolderOpener(std::function<void(const QString&)> opener) { openFolder_ = std::move(opener); }

signals:
    void windowOpened(oskel::client::ui::TfrmTransfer* window);
    void captureOpened(oskel::client::ui::TfrmCapScreen* capture);

private:
    TfrmTransfer* openWindow(Transfer& transfer);
    Transfer* openForSend(const QStringList& userIds);
    void dismissed(TfrmTransfer* window);
    void warn(const QString& text);

    TransferCore& transfers_;
    std::vector<QPointer<TfrmTransfer>> windows_;
    QPointer<TfrmCapScreen> capture_;
    Grabber grabber_;
    DesktopGrab grab_;
    std::function<void(const QString&)> openFolder_;
};

} // namespace oskel::client::ui
