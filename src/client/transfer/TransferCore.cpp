#include "client/transfer/TransferCore.h"

#include <QBuffer>
#include <QLoggingCategory>

#include "client/session/SessionEvents.h"
#include "client/session/WireText.h"
#include "client/transfer/Transfer.h"
#include "client/transfer/TransferNames.h"

namespace oskel::client {

Q_LOGGING_CATEGORY(lcTransfer, "oskel.client.transfer")

TransferCore::TransferCore(const SessionServices& session, QObject* parent) : QObject(parent), session_(session)
{
    connect(&session_.events, &SessionEvents::fileOfferArrived, this, [this](const protocol::TFileSendRecord& offer) {
        const QString reg = fromWire(offer.RegFileName);
        // Only a registered name of the file service's own form names a file there.
        if (!TransferNames::validRegisteredName(reg)) {
            qCWarning(lcTransfer) << "file offer with the registered name" << reg << "refused";
            return;
        }
        auto* t = new Transfer(session_, Transfer::Mode::Receive, this);
        add(t);
        t->openForReceive(offer); // its automatic acceptance, if any, follows a second later
        emit transferOpened(t);
    });
}

TransferCore::~TransferCore()
{
    closeAll();
}

void TransferCore::add(Transfer* t)
{
    transfers_.push_back(t);
    connect(t, &QObject::destroyed, this, [this, t] { std::erase(transfers_, t); });
    connect(t, &Transfer::delivered, this, [this, t] { emit transferDelivered(t); });
}

Transfer* TransferCore::openForSend(const QStringList& recipientIds, const QStringList& recipientNames)
{
    auto* t = new Transfer(session_, Transfer::Mode::Send, this);
    t->RecipientIDs = recipientIds;
    t->RecipientNames = recipientNames;
    add(t);
    return t;
}

void TransferCore::closeAll()
{
    // All are told to stop first, so their workers end together rather than one by one.
    const std::vector<Transfer*> all = transfers_;
    for (Transfer* t : all)
        t->cancel();
    for (Transfer* t : all)
        delete t;
}

QByteArray TransferCore::screenShotJpeg(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 90);
    return bytes;
}

} // namespace oskel::client
