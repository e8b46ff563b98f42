#pragma once

#include <optional>

#include "client/conversation/MessageFont.h"

#include <QString>

namespace oskel::client {

class ClientDatabase;

// The message history in T_MSGREC: one row per message and receiver, recorded by the
// local user. Failing inserts are ignored: the message has been shown or sent anyway.
class HistoryStore {
public:
    explicit HistoryStore(ClientDatabase& database) : database_(database) {}

    // The send time is stored as it travelled (yyyy-MM-dd HH:mm:ss); offline as -1 or 0;
    // the font, when given, in its text form.
    void StoreMessageRecord(const QString& senderId, const QString& senderName, const QString& receiverId,
                            const QString& receiverName, const QString& msg, const QString& recorderId,
                            const QString& sendTime, bool offline, const std::optional<MessageFont>& font = {});
    // A group message: received (sender is not the local user) gives one row addressed to
    // the local user; sent gives one row per member line, receiver name a single blank.
    void StoreGroupMessageRecords(const QString& senderId, const QString& senderName, bool offline,
                                  const QString& sendTime, const QString& groupId, const QString& msg,
                                  const QString& memberList, const QString& loginId, const QString& loginName,
                                  const std::optional<MessageFont>& font = {});

private:
    ClientDatabase& database_;
};

} // namespace oskel::client
