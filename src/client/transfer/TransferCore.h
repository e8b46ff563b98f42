#pragma once

#include <vector>

#include <QImage>
#include <QObject>
#include <QStringList>

#include "client/session/SessionServices.h"

namespace oskel::client {

class Transfer;

// The open transfers (the registry of transfer windows): every received offer opens one
// (announced by transferOpened, whose handler makes the window), and the send commands
// open them with their recipients. A sign-in or sign-out by hand ends them all. Runs on
// the window thread like the rest of the core: no lock.
class TransferCore : public QObject {
    Q_OBJECT
public:
    explicit TransferCore(const SessionServices& session, QObject* parent = nullptr);
    ~TransferCore() override;

    const SessionServices& session() const { return session_; }

    Transfer* openForSend(const QStringList& recipientIds, const QStringList& recipientNames);
    const std::vector<Transfer*>& TransferWindows() const { return transfers_; }
    void closeAll();

    // A screen shot as the file that is offered: JPEG at quality 90.
    static QByteArray screenShotJpeg(const QImage& image);

signals:
    void transferOpened(oskel::client::Transfer* transfer);
    // A transfer's file was delivered (see Transfer::delivered).
    void transferDelivered(oskel::client::Transfer* transfer);

private:
    void add(Transfer* t);

    SessionServices session_;
    std::vector<Transfer*> transfers_;
};

} // namespace oskel::client
