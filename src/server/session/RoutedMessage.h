#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "protocol/ConversationRecords.h"
#include "protocol/StreamFramer.h"
#include "server/store/OfflineStore.h"

namespace oskel::server {

// A "chat", "multchat" or "filesend" on its way, decoded once: its bytes as they came
// (shared by every connection it is queued on), its record and, but for a group
// message, its addressee. The stored row is built from it only when it is stored.
class RoutedMessage {
public:
    using Record = std::variant<protocol::TChatRecord, protocol::TMultChatRecord, protocol::TFileSendRecord>;

    // Copies the frame's bytes; null for another command.
    static std::shared_ptr<const RoutedMessage> decode(const protocol::Frame& frame);
    // The same, with SenderName set to `senderName` (the bytes rebuilt when it differs).
    static std::shared_ptr<const RoutedMessage> decode(const protocol::Frame& frame, const std::string& senderName);

    const Record& record() const { return record_; }
    const std::string& senderId() const;
    // The addressee of a chat or file offer; empty for a group message, which goes to
    // the members of its list.
    const std::string& addressee() const { return addressee_; }
    bool isGroup() const { return std::holds_alternative<protocol::TMultChatRecord>(record_); }
    // Member list and text of a group message; text of a chat.
    std::string_view text1() const { return text1_; }
    std::string_view text2() const { return text2_; }
    // The bytes to queue, sharing this message's lifetime.
    std::shared_ptr<const std::vector<std::uint8_t>> bytes(const std::shared_ptr<const RoutedMessage>& self) const
    {
        return {self, &bytes_};
    }
    // The row of the offline store (a group message's without its addressee).
    StoredMessage storedRow() const;

    RoutedMessage(const protocol::Frame& frame, Record record);

private:
    std::vector<std::uint8_t> bytes_;
    Record record_;
    std::string addressee_;
    std::string_view text1_; // into bytes_
    std::string_view text2_;
};

} // namespace oskel::server
