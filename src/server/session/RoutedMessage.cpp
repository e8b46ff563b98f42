/*
 * Decodes a routed frame once into a record and a private copy of its bytes, with the text views
 * rebased into that copy so they outlive the frame. The overload that takes a sender name rebuilds
 * the message with that name and decodes it again through a server-side framer. storedRow() turns
 * the record into an offline-store row.
 */
#include "server/session/RoutedMessage.h"

#include "protocol/MessageBuilder.h"
#include "protocol/Utf8Text.h"

namespace oskel::server {

using namespace protocol;

namespace {
// The same text's place in a copy of the frame's bytes.
std::string_view rebase(std::string_view text, const Frame& frame, const std::vector<std::uint8_t>& copy)
{
    if (text.empty())
        return {};
    // The text's offset within the frame's bytes carries over to the copy: a text starting 12
    // bytes in gives copy.data() + 12. This needs the view to point into frame.bytes.
    const auto offset =
        static_cast<std::size_t>(reinterpret_cast<const std::uint8_t*>(text.data()) - frame.bytes.data());
    return {reinterpret_cast<const char*>(copy.data()) + offset, text.size()};
}
} // namespace

std::shared_ptr<const RoutedMessage> RoutedMessage::decode(const Frame& frame)
{
    switch (frame.command) {
    case Command::Chat:
        return std::make_shared<const RoutedMessage>(frame, TChatRecord::decode(frame.body));
    case Command::MultChat:
        return std::make_shared<const RoutedMessage>(frame, TMultChatRecord::decode(frame.body));
    case Command::FileSend:
        return std::make_shared<const RoutedMessage>(frame, TFileSendRecord::decode(frame.body));
    default:
        return nullptr;
    }
}

std::shared_ptr<const RoutedMessage> RoutedMessage::decode(const Frame& frame, const std::string& senderName)
{
    auto message = decode(frame);
    if (!message)
        return message;
    // When the name already matches, the frame's own bytes are kept unchanged.
    const bool same = std::visit([&](const auto& r) { return r.SenderName == senderName; }, message->record_);
    if (same)
        return message;
    // The texts are copied out because the views point into the message that is replaced below.
    const std::string text1(message->text1_);
    const std::string text2(message->text2_);
    const Bytes rebuilt = std::visit(
        [&](auto r) -> Bytes {
            r.SenderName = senderName;
            using R = decltype(r);
            if constexpr (std::is_same_v<R, TChatRecord>)
                return buildChat(r, text1);
            else if constexpr (std::is_same_v<R, TMultChatRecord>)
                return buildMultChat(r, text1, text2);
            else
                return buildFileSend(r);
        },
        message->record_);
    std::shared_ptr<const RoutedMessage> stamped;
    StreamFramer framer(ReaderSide::Server);
    // The rebuilt bytes are fed to the framer, which sets stamped when a frame comes out; when
    // none comes out, stamped stays null and null is returned.
    framer.feed(rebuilt, [&](const Frame& f) { stamped = decode(f); });
    return stamped;
}

RoutedMessage::RoutedMessage(const Frame& frame, Record record)
    : bytes_(frame.bytes.begin(), frame.bytes.end()), record_(std::move(record))
{
    // This is set in the body, once bytes_ holds the copy that the views point into.
    text1_ = rebase(frame.text1, frame, bytes_);
    text2_ = rebase(frame.text2, frame, bytes_);
    // A group message keeps addressee_ empty; its members are listed in text1.
    if (const auto* chat = std::get_if<TChatRecord>(&record_))
        addressee_ = chat->ReceiverID;
    else if (const auto* file = std::get_if<TFileSendRecord>(&record_))
        addressee_ = file->ReceiverID;
}

const std::string& RoutedMessage::senderId() const
{
    return std::visit([](const auto& r) -> const std::string& { return r.SenderID; }, record_);
}

StoredMessage RoutedMessage::storedRow() const
{
    StoredMessage m;
    if (const auto* r = std::get_if<TChatRecord>(&record_)) {
        m = {0,
             r->SenderID,
             r->SenderName,
             r->ReceiverID,
             r->ReceiverName,
             "MSG",
             r->SendTime,
             std::string(text1_),
             {},
             {},
             {},
             {},
             0};
    } else if (const auto* g = std::get_if<TMultChatRecord>(&record_)) {
        // A group row takes text2 as its message and text1 as its member list, with the group id
        // cut by cutUtf8 to 40.
        m = {0,
             g->SenderID,
             g->SenderName,
             {},
             {},
             "MULTIMSG",
             g->SendTime,
             std::string(text2_),
             {},
             {},
             std::string(cutUtf8(g->GroupID, 40)),
             std::string(text1_),
             0};
    } else if (const auto* f = std::get_if<TFileSendRecord>(&record_)) {
        m = {0,
             f->SenderID,
             f->SenderName,
             f->ReceiverID,
             f->ReceiverName,
             "FILE",
             f->SendTime,
             f->Note,
             f->FileName,
             f->RegFileName,
             {},
             {},
             0};
    }
    return m;
}

} // namespace oskel::server
