/*
 * Writes a notice into the matching conversation when TransferCore reports a delivered file. The
 * constructor subscribes to transferDelivered; trace finds the conversation through
 * conversationOf, then formats name, size and place. The registry is held by reference and must
 * outlive this object.
 */
#include "client/transfer/TransferTraces.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

#include "client/conversation/Conversation.h"
#include "client/conversation/ConversationRegistry.h"
#include "client/transfer/Transfer.h"
#include "client/transfer/TransferCore.h"

namespace oskel::client {

TransferTraces::TransferTraces(TransferCore& transfers, ConversationRegistry& conversations, QObject* parent)
    : QObject(parent), conversations_(conversations)
{
    connect(&transfers, &TransferCore::transferDelivered, this, [this](Transfer* t) { trace(*t); });
}

Conversation* TransferTraces::conversationOf(const ConversationRegistry& conversations, const Transfer& t)
{
    if (t.mode() == Transfer::Mode::Receive)
        return conversations.findOneToOne(t.SenderID);
    if (t.RecipientIDs.size() == 1)
        return conversations.findOneToOne(t.RecipientIDs.front());
    // Several recipients: the group whose sorted members equal the sorted recipient ids, so order
    // does not matter, but a repeated id must repeat as often in both lists.
    QStringList wanted = t.RecipientIDs;
    wanted.sort();
    for (Conversation* c : conversations.all()) {
        QStringList members = c->Members;
        members.sort();
        if (c->kind() == Conversation::Kind::Group && members == wanted)
            return c;
    }
    return nullptr;
}

void TransferTraces::trace(const Transfer& t)
{
    Conversation* c = conversationOf(conversations_, t);
    if (!c)
        return;
    // SI units with one decimal: 1,500,000 bytes reads as "1.5 MB" in an English locale.
    const QString size = QLocale().formattedDataSize(t.fileSize(), 1, QLocale::DataSizeSIFormat);
    if (t.mode() == Transfer::Mode::Send) {
        // A screen shot is named by what it was offered as; any other file by FileName.
        const QString name = t.IsScreenShot ? t.offeredName : t.FileName;
        c->appendFileNotice(QStringLiteral("File sent: %1 (%2).").arg(name, size), QString());
        return;
    }
    const QFileInfo file(t.target);
    // The folder goes into the text with native separators and, unchanged, as the second argument,
    // which sent notices leave empty.
    c->appendFileNotice(QStringLiteral("File received: %1 (%2), in %3.")
                            .arg(file.fileName(), size, QDir::toNativeSeparators(file.absolutePath())),
                        file.absolutePath());
}

} // namespace oskel::client
