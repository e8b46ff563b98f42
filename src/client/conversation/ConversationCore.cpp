#include "client/conversation/ConversationCore.h"

#include "client/conversation/Conversation.h"
#include "client/conversation/EmoticonCodec.h"
#include "client/conversation/MessageCipher.h"
#include "client/session/SessionEvents.h"
#include "client/session/SignInState.h"
#include "client/session/UserNotices.h"
#include "client/session/UserSettings.h"
#include "client/session/WireText.h"
#include "protocol/GuidText.h"

namespace oskel::client {

ConversationCore::ConversationCore(const SessionServices& session, QObject* parent)
    : QObject(parent), session_(session), history_(session.database)
{
    SessionEvents* events = &session_.events;
    connect(events, &SessionEvents::chatArrived, this, &ConversationCore::chatArrived);
    connect(events, &SessionEvents::groupMessageArrived, this, &ConversationCore::groupMessageArrived);
    connect(events, &SessionEvents::signedInChanged, this, &ConversationCore::signedInChanged);
    connect(events, &SessionEvents::sessionChangedByUser, this, &ConversationCore::closeAll);
    connect(events, &SessionEvents::userStatusChanged, this, &ConversationCore::userStatusChanged);
}

void ConversationCore::closeAll()
{
    const std::vector<Conversation*> all = registry_.all();
    for (Conversation* c : all)
        delete c;
}

void ConversationCore::signedInChanged(bool signedIn)
{
    if (signedIn) {
        if (!connectionLost_)
            return;
        connectionLost_ = false;
        for (Conversation* c : registry_.all())
            c->appendNotice(QStringLiteral("Connected again."));
        return;
    }
    // Lost, the client signs in again by itself; sent away by the server, it does not.
    connectionLost_ = !session_.state.StayOffline;
    for (Conversation* c : registry_.all())
        c->appendNotice(connectionLost_ ? QStringLiteral("Connection to the server lost; trying again...")
                                        : QStringLiteral("You cannot send messages because you are not signed in."));
}

void ConversationCore::userStatusChanged(TUser* user)
{
    for (Conversation* c : registry_.all())
        for (const auto& m : c->memberNodes())
            if (m.user == user) {
                c->refreshMembers();
                break;
            }
}

ConversationCore::~ConversationCore()
{
    // The conversations go first: they leave the registry on their way out.
    closeAll();
}

Conversation* ConversationCore::openConversation()
{
    return new Conversation(session_, history_, registry_, this);
}

Conversation* ConversationCore::openOneToOne(const QString& peerId, const QString& peerName, bool show)
{
    Conversation* c = openConversation();
    c->PeerID = peerId;
    c->PeerName = peerName;
    c->SetMembers(peerId);
    emit conversationOpened(c, show);
    return c;
}

void ConversationCore::opened(Conversation* c, const QString& senderName, const QString& text)
{
    emit conversationOpened(c, session_.settings.isOn(QStringLiteral("POPMSG"), true));
    // The beginning of the text, deciphered where the key reads it.
    if (session_.settings.isOn(QStringLiteral("NOTIFYMSG"), true)) {
        const QString plain = session_.state.MsgEncrypted ? MessageCipher::readable(text) : text;
        // The preview shows words, not emoticon tokens.
        QString words;
        for (const auto& piece : EmoticonCodec::split(plain, EmoticonCodec::kLastInConversation))
            words += piece.text;
        session_.notices.notice(senderName + QStringLiteral(" says:"),
                                words.simplified().left(10) + QStringLiteral("......"),
                                UserNotices::NoticeIcon::Information, 10, NoticeSubject::conversation(c->serial()));
    }
}

void ConversationCore::chatArrived(const protocol::TChatRecord& r, const QString& text)
{
    const QString sender = fromWire(r.SenderID);
    Conversation* c = registry_.findOneToOne(sender);
    if (!c) {
        c = openConversation();
        c->PeerID = sender;
        c->PeerName = fromWire(r.SenderName);
        c->SetMembers(sender);
        opened(c, fromWire(r.SenderName), text);
    }
    c->ShowReceivedMessage(r, text);
}

void ConversationCore::groupMessageArrived(const protocol::TMultChatRecord& r, const QString& memberList,
                                           const QString& text)
{
    Conversation* c = registry_.findGroup(fromWire(r.GroupID));
    if (!c) {
        c = openConversation();
        c->ChatID = fromWire(r.GroupID);
        if (c->ChatID.isEmpty()) // answers to a record without a group id go to a new group
            c->ChatID = QString::fromStdString(protocol::NewGuidText());
        // The sender and the listed members, the local user left out. An open group
        // keeps its members: later lists are not applied.
        QStringList members{fromWire(r.SenderID)};
        for (const QString& line : memberList.split(QLatin1String("\r\n")))
            if (!line.isEmpty())
                members.push_back(line);
        members.removeAll(session_.state.LoginID);
        if (members.isEmpty()) { // nobody to talk to: a record of the local user to itself
            delete c;
            return;
        }
        c->SetMembers(members.join(QLatin1String("\r\n")));
        opened(c, fromWire(r.SenderName), text);
    }
    c->ShowReceivedMessage(r, text);
}

} // namespace oskel::client
