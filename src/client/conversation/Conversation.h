#pragma once

#include <vector>

#include <QObject>
#include <QStringList>

#include "client/conversation/MessageFont.h"
#include "client/session/SessionServices.h"
#include "protocol/ConversationRecords.h"

namespace oskel::client {

class ConversationRegistry;
class HistoryStore;
struct TUser;

// One conversation as its window shows it, without the window: one-to-one (PeerID),
// group (ChatID) or broadcast (IsBroadcast). It keeps the members and the caption,
// sends the message records, stores the history and announces what its view appends.
// It lives in the registry from its creation to its destruction.
class Conversation : public QObject {
    Q_OBJECT
public:
    enum class Kind { OneToOne, Group, Broadcast };

    Conversation(const SessionServices& session, HistoryStore& history, ConversationRegistry& registry,
                 QObject* parent = nullptr);
    ~Conversation() override;

    // Unique among the conversations of this process (notices name it).
    std::uint64_t serial() const { return serial_; }

    QString PeerID;
    QString PeerName;
    QString ChatID;
    bool IsBroadcast = false;
    QStringList Members; // other than the local user, in the order given

    Kind kind() const;
    QString caption() const { return caption_; }

    // A member as the member tree shows it.
    struct Member {
        TUser* user = nullptr;
        QString text; // name, and the status in parentheses for "Away", "Busy", "N/A"
        int icon = 0;
        bool online = false;
    };
    // The local user and the members found in the directory: online first, then by text
    // without regard to case.
    const std::vector<Member>& memberNodes() const { return memberNodes_; }
    // "Userlist(ONLINE/ALL)".
    QString memberCountText() const;

    // Replaces the members (CR LF separated ids, the local user not among them), the
    // member nodes and the caption; a one-to-one conversation takes the peer's name.
    void SetMembers(const QString& ids);
    // Member nodes follow the presence of their users.
    void refreshMembers();

    // Sends `text` (the send box's text with emoticon tokens) in `font`. False when a
    // write to the server failed: nothing is shown or stored and the send box keeps its
    // text. While signed out the text comes back in a notice and counts as handled.
    bool SendMessage(const QString& text, const MessageFont& font);

    // A received message: shown (online in its own font, offline in the plain font with
    // its date) and stored in the history.
    void ShowReceivedMessage(const protocol::TChatRecord& record, const QString& text);
    void ShowReceivedMessage(const protocol::TMultChatRecord& record, const QString& text);

    // Appends a notice: the notice picture, the text and a line end, in the header font.
    void appendNotice(const QString& text);
    // A notice about a file; with a folder, the view offers to open it.
    void appendFileNotice(const QString& text, const QString& folder);

    // Invite: adds the ids; more than one member turns the conversation into a group
    // with a new id. False (nothing changed) without the right to invite.
    bool invite(const QStringList& ids);

signals:
    // What the view appends: plain text with emoticon tokens (deciphered where the server
    // has messages enciphered) in the given font.
    void appended(const QString& text, const oskel::client::MessageFont& font);
    void fileNoticeAppended(const QString& text, const QString& folder);
    void captionChanged(const QString& caption);
    void membersChanged();
    // A message arrived: the window asks for attention until it is in front.
    void attentionWanted();

private:
    QString now() const;
    // A received text as the view shows it: deciphered while messages are enciphered.
    QString shown(const QString& text) const;
    QString headerTime(const QString& sendTime, bool withDate) const;
    bool send(const std::vector<std::uint8_t>& message);
    // Header and body of a received message: online in its own font, offline in the plain
    // font with its date.
    void showReceived(const QString& senderName, const QString& sendTime, bool offline, const MessageFont& font,
                      const QString& text);

    SessionServices session_;
    HistoryStore& history_;
    ConversationRegistry& registry_;
    std::uint64_t serial_ = 0;
    bool offlineNoticeShown_ = false;
    QString caption_;
    std::vector<Member> memberNodes_;
};

} // namespace oskel::client
