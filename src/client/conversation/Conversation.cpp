/*
 * Keeps one conversation's state and turns it into what its view shows and what goes to the
 * server. SetMembers rebuilds the member nodes and caption from the user directory, and
 * refreshMembers re-reads presence and re-sorts them. SendMessage writes one group record, or one
 * chat record per recipient, through the session's sender; only after every write succeeds does it
 * emit the view lines and store history. The ShowReceivedMessage overloads emit and store incoming
 * records. Each instance registers itself in the registry on construction, which returns its
 * serial, and unregisters on destruction.
 */
#include "client/conversation/Conversation.h"
#include "client/conversation/MessageCipher.h"

#include <algorithm>

#include "client/conversation/ConversationRegistry.h"
#include "client/conversation/EmoticonCodec.h"
#include "client/conversation/HistoryStore.h"
#include "client/session/Clock.h"
#include "client/session/ContactTrees.h"
#include "client/session/Presence.h"
#include "client/session/TUser.h"
#include "client/session/RecordSender.h"
#include "client/session/SignInState.h"
#include "client/session/UserDirectory.h"
#include "client/session/UserNotices.h"
#include "client/session/WireText.h"
#include "protocol/GuidText.h"
#include "protocol/MessageBuilder.h"

namespace oskel::client {

namespace {
// SendTime is written in this format, and headerTime parses it back the same way.
const QString kWireTime = QStringLiteral("yyyy-MM-dd HH:mm:ss");
const QString kNotSignedIn = QStringLiteral("You cannot send this message because you are not signed in.");
} // namespace

Conversation::Conversation(const SessionServices& session, HistoryStore& history, ConversationRegistry& registry,
                           QObject* parent)
    : QObject(parent), session_(session), history_(history), registry_(registry)
{
    serial_ = registry_.add(this);
}

Conversation::~Conversation()
{
    registry_.remove(this);
}

Conversation::Kind Conversation::kind() const
{
    if (IsBroadcast)
        return Kind::Broadcast;
    // IsBroadcast is checked first, so a broadcast with a ChatID still counts as a broadcast.
    return ChatID.isEmpty() ? Kind::OneToOne : Kind::Group;
}

QString Conversation::memberCountText() const
{
    const auto online =
        std::count_if(memberNodes_.begin(), memberNodes_.end(), [](const Member& m) { return m.online; });
    // For example, 2 online out of 5 nodes gives "Userlist(2/5)".
    return QStringLiteral("Userlist(%1/%2)").arg(online).arg(memberNodes_.size());
}

void Conversation::SetMembers(const QString& ids)
{
    Members.clear();
    // Empty pieces are dropped, so "a\r\nb\r\n" gives the two members a and b.
    for (const QString& line : ids.split(QLatin1String("\r\n")))
        if (!line.isEmpty())
            Members.push_back(line);
    // The local user sits at index 0, so the members start at index 1.
    QStringList all{session_.state.LoginID};
    all += Members;

    const Kind k = kind();
    caption_ = k == Kind::Broadcast ? QStringLiteral("Broadcast") : QStringLiteral("Conversation--");
    memberNodes_.clear();
    for (qsizetype i = 0; i < all.size(); ++i) {
        // Ids are matched exactly: a member whose id is not in the directory gets no node
        // and no name in the caption.
        TUser* u = session_.directory.findUser(all[i]);
        if (!u || u->UserLog != all[i])
            continue;
        memberNodes_.push_back({u, Presence::nodeText(u->Name, u->Status), Presence::treeIcon(u->Status, u->isWoman()),
                                u->OnlineFlag == 1});
        // Indexes count positions in `all`, including skipped ids. With [me, a, b, c, d] the
        // caption becomes "Conversation--Me,A,B..." and d adds nothing.
        if (k == Kind::Group) {
            if (i < 2)
                caption_ += u->Name + QLatin1Char(',');
            else if (i == 2)
                caption_ += u->Name;
            else if (i == 3)
                caption_ += QStringLiteral("...");
        } else if (k == Kind::OneToOne && i == 1) {
            caption_ = QStringLiteral("Conversation--") + u->Name;
            PeerName = u->Name;
        }
    }
    refreshMembers();
    emit captionChanged(caption_);
}

void Conversation::refreshMembers()
{
    for (Member& m : memberNodes_) {
        m.text = Presence::nodeText(m.user->Name, m.user->Status);
        m.icon = Presence::treeIcon(m.user->Status, m.user->isWoman());
        m.online = m.user->OnlineFlag == 1;
    }
    // Online nodes come first, then case-insensitive text order; a stable sort keeps equal nodes
    // in their current order.
    std::stable_sort(memberNodes_.begin(), memberNodes_.end(), [](const Member& a, const Member& b) {
        if (a.online != b.online)
            return a.online;
        return a.text.compare(b.text, Qt::CaseInsensitive) < 0;
    });
    emit membersChanged();
}

QString Conversation::shown(const QString& text) const
{
    return session_.state.MsgEncrypted ? MessageCipher::readable(text) : text;
}

QString Conversation::now() const
{
    return session_.clock.now().toString(kWireTime);
}

QString Conversation::headerTime(const QString& sendTime, bool withDate) const
{
    const QDateTime t = QDateTime::fromString(sendTime, kWireTime);
    if (!t.isValid())
        return sendTime; // shown as it came
    return t.toString(withDate ? QStringLiteral("MM-dd-yy hh:mm:ss AP") : QStringLiteral("hh:mm:ss AP"));
}

void Conversation::appendNotice(const QString& text)
{
    emit appended(QStringLiteral(" /p60 ") + text + QStringLiteral("\r\n"), MessageFont::header());
}

void Conversation::appendFileNotice(const QString& text, const QString& folder)
{
    emit fileNoticeAppended(text, folder);
}

bool Conversation::send(const std::vector<std::uint8_t>& message)
{
    return session_.sender.sendToServer(message);
}

bool Conversation::SendMessage(const QString& text, const MessageFont& font)
{
    const auto& s = session_.state;
    // While signed out, the text comes back under a notice, and true tells the caller it was
    // handled.
    if (!s.SignedIn) {
        emit appended(QStringLiteral(" /p60 ") + kNotSignedIn + QStringLiteral("\r\n") + text + QStringLiteral("\r\n"),
                      MessageFont::header());
        return true;
    }
    // The enciphered text goes to the server and the history; the view gets the plain text.
    const QString wireText = s.MsgEncrypted ? MessageCipher::encipher(text) : text;
    const QString sendTime = now();
    const Kind k = kind();
    // This CR LF list is carried both in the group record and in the group history.
    QString list; // the members as the group message carries them, each line ended
    for (const QString& m : Members)
        list += m + QStringLiteral("\r\n");
    if (k == Kind::Group) {
        protocol::TMultChatRecord r;
        r.GroupID = toWire(ChatID);
        r.SenderID = toWire(s.LoginID);
        r.SenderName = toWire(s.LoginName);
        font.toRecord(r);
        r.SendTime = toWire(sendTime);
        // A failed write returns false before anything is shown or stored.
        if (!send(protocol::buildMultChat(r, toWire(list), toWire(wireText))))
            return false;
    } else {
        // A broadcast writes one record per member, while one-to-one writes only to PeerID.
        const QStringList to = k == Kind::Broadcast ? Members : QStringList{PeerID};
        for (const QString& id : to) {
            protocol::TChatRecord r;
            r.SenderID = toWire(s.LoginID);
            r.SenderName = toWire(s.LoginName);
            r.ReceiverID = toWire(id);
            if (k == Kind::Broadcast) {
                TUser* u = session_.directory.findUser(id);
                // The receiver name stays empty unless the directory holds that exact id.
                r.ReceiverName = u && u->UserLog == id ? toWire(u->Name) : std::string();
            } else {
                r.ReceiverName = toWire(PeerName);
            }
            font.toRecord(r);
            r.SendTime = toWire(sendTime);
            if (!send(protocol::buildChat(r, toWire(wireText))))
                return false;
        }
    }
    emit appended(s.LoginName + QLatin1Char(' ') + headerTime(sendTime, false), MessageFont::header());
    emit appended(text, font);
    // Broadcasts store no history; only group and one-to-one messages are stored.
    if (k == Kind::Group) {
        history_.StoreGroupMessageRecords(s.LoginID, s.LoginName, false, sendTime, ChatID, wireText, list, s.LoginID,
                                          s.LoginName, font);
    } else if (k == Kind::OneToOne) {
        history_.StoreMessageRecord(s.LoginID, s.LoginName, PeerID, PeerName, wireText, s.LoginID, sendTime, false,
                                    font);
        session_.directory.addRecentContact(PeerID);
        // Once per conversation: the server keeps what it cannot deliver.
        const TUser* peer = session_.directory.findUser(PeerID);
        // The flag keeps the offline notice to the first send in this conversation while the peer
        // does not count as online.
        if (!offlineNoticeShown_ && peer && !Presence::countsAsOnline(peer->Status)) {
            offlineNoticeShown_ = true;
            // Falls back to the id when the peer's name is unknown.
            const QString name = PeerName.isEmpty() ? PeerID : PeerName;
            appendNotice(name + QStringLiteral(" is offline; the message will be delivered when ") + name +
                         QStringLiteral(" signs in."));
        }
    }
    return true;
}

void Conversation::showReceived(const QString& senderName, const QString& sendTime, bool offline,
                                const MessageFont& font, const QString& text)
{
    if (offline) {
        emit appended(senderName + QLatin1Char(' ') + headerTime(sendTime, true) + QStringLiteral("(Offline Message)"),
                      MessageFont::header());
        // Offline messages ignore the sender's font and use the plain offline body font.
        emit appended(shown(text), MessageFont::offlineBody());
    } else {
        emit appended(senderName + QLatin1Char(' ') + headerTime(sendTime, false), MessageFont::header());
        emit appended(shown(text), font);
    }
    emit attentionWanted();
}

void Conversation::ShowReceivedMessage(const protocol::TChatRecord& r, const QString& text)
{
    const auto& s = session_.state;
    const QString senderName = fromWire(r.SenderName);
    const QString sendTime = fromWire(r.SendTime);
    showReceived(senderName, sendTime, r.Offline, MessageFont::fromRecord(r), text);
    // The history gets the text as received, which may still be enciphered; only the view sees it
    // deciphered.
    history_.StoreMessageRecord(fromWire(r.SenderID), senderName, s.LoginID, s.LoginName, text, s.LoginID, sendTime,
                                r.Offline, MessageFont::fromRecord(r));
}

void Conversation::ShowReceivedMessage(const protocol::TMultChatRecord& r, const QString& text)
{
    const auto& s = session_.state;
    const QString senderName = fromWire(r.SenderName);
    const QString sendTime = fromWire(r.SendTime);
    showReceived(senderName, sendTime, r.Offline, MessageFont::fromRecord(r), text);
    // Received group messages are stored with an empty member list.
    history_.StoreGroupMessageRecords(fromWire(r.SenderID), senderName, r.Offline, sendTime, fromWire(r.GroupID), text,
                                      {}, s.LoginID, s.LoginName, MessageFont::fromRecord(r));
}

bool Conversation::invite(const QStringList& ids)
{
    const auto& s = session_.state;
    if (!s.SignedIn)
        return false;
    // Invites need the Invite right.
    if (!session_.notices.allowed(protocol::Right::Invite))
        return false;
    QStringList list = Members;
    list += ids;
    // For example, a one-to-one conversation with one member inviting one more gives a list of
    // two. It then gets a fresh GUID as its ChatID and loses its peer, which makes it a group.
    if (list.size() > 1 && ChatID.isEmpty()) {
        ChatID = QString::fromStdString(protocol::NewGuidText());
        PeerID.clear();
        PeerName.clear();
    }
    // With no ids, nothing is re-read, though a ChatID may already have been assigned above.
    if (!ids.isEmpty())
        SetMembers(list.join(QLatin1String("\r\n")));
    return true;
}

} // namespace oskel::client
