/*
 * Writes message history into T_MSGREC through bound parameters. The group variant decides from
 * the sender whether a message was received or sent. It then turns the message into one or more
 * single-receiver rows through StoreMessageRecord.
 */
#include "client/conversation/HistoryStore.h"

#include <QLoggingCategory>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "client/session/ClientDatabase.h"
#include "client/session/UserId.h"

namespace oskel::client {

Q_LOGGING_CATEGORY(lcHistory, "oskel.client.conversation")

void HistoryStore::StoreMessageRecord(const QString& senderId, const QString& senderName, const QString& receiverId,
                                      const QString& receiverName, const QString& msg, const QString& recorderId,
                                      const QString& sendTime, bool offline, const std::optional<MessageFont>& font)
{
    QSqlQuery q(database_.db());
    q.prepare(QStringLiteral("INSERT INTO T_MSGREC(SENDERID,SENDERNAME,RECEIVERID,RECEIVERNAME,MSG,RECORDERID,"
                             "SENDTIME,OFFLINE,MSGFONT) VALUES(?,?,?,?,?,?,?,?,?)"));
    q.addBindValue(senderId);
    q.addBindValue(senderName);
    q.addBindValue(receiverId);
    q.addBindValue(receiverName);
    q.addBindValue(msg);
    q.addBindValue(recorderId);
    q.addBindValue(sendTime);
    q.addBindValue(offline ? -1 : 0);
    // Without a font the column gets an empty string, which MessageFont::fromText reads back as no
    // font.
    q.addBindValue(font ? font->toText() : QString());
    // A failure is only logged under the oskel.client.conversation category; the caller is not
    // told.
    if (!q.exec())
        qCDebug(lcHistory) << "history row not stored:" << q.lastError().text();
}

void HistoryStore::StoreGroupMessageRecords(const QString& senderId, const QString& senderName, bool offline,
                                            const QString& sendTime, const QString& groupId, const QString& msg,
                                            const QString& memberList, const QString& loginId, const QString& loginName,
                                            const std::optional<MessageFont>& font)
{
    (void)groupId; // the group id is not stored
    if (!UserId::same(senderId, loginId)) {
        StoreMessageRecord(senderId, senderName, loginId, loginName, msg, loginId, sendTime, offline, font);
        return;
    }
    // Example: a sent message with member list "a\r\nb\r\n" stores two rows, one to a and one to
    // b. Empty lines are skipped, and an empty list stores nothing.
    for (const QString& member : memberList.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
        StoreMessageRecord(loginId, loginName, member, QStringLiteral(" "), msg, loginId, sendTime, offline, font);
}

} // namespace oskel::client
