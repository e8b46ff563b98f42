#include "client/conversation/ConversationCore.h"

#include "client/conversation/Conversation.h"
#include "client/conversation/MessageCipher.h"
#include "client/session/ContactTrees.h"
#include "client/session/SettingsStore.h"
#include "client/session/TdmMain.h"
#include "protocol/GuidText.h"

namespace oskel::client {

namespace {
QString fromWire(const std::string& s)
{
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
} // namespace

ConversationCore::ConversationCore(TdmMain& core, QObject* parent)
    : QObject(parent), core_(core), history_(core.database())
{
    connect(&core_, &TdmMain::chatArrived, this, &ConversationCore::chatArrived);
    connect(&core_, &TdmMain::groupMessageArrived, this, &ConversationCore::groupMessageArrived);
    connect(&core_, &TdmMain::signedInChanged, this, &ConversationCore::signedInChanged);
    connect(&core_, &TdmMain::sessionChangedByUser, this, &ConversationCore::closeAll);
    connect(&core_.trees(), &ContactTrees::userStatusChanged, this, &ConversationCore::userStatusChanged);
}

void ConversationCore::closeAll()
{
    const std::vector<Conversation*> all = windows_.all();
    for (Conversation* c : all)
        delete c;
}

void ConversationCore::signedInChanged(bool signedIn)
{
    if (signedIn)
        return;
    for (Conversation* c : windows_.all())
        c->appendNotice(QStringLiteral("You can not send a message because you are not sign in."));
}

void ConversationCore::userStatusChanged(TUser* user)
{
    for (Conversation* c : windows_.all())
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
    return new Conversation(core_, history_, windows_, this);
}

void ConversationCore::opened(Conversation* c, const QString& senderName, const QString& text)
{
    const auto& id = core_.state().LoginID;
    emit conversationOpened(c, core_.settings().isOn(id, QStringLiteral("POPMSG"), true));
    // The beginning of the text, deciphered where the key reads it.
    if (core_.settings().isOn(id, QStringLiteral("NOTIFYMSG"), true)) {
        const QString plain = core_.state().MsgEncrypted ? MessageCipher::readable(text) : text;
        const QString notice = plain.left(10) + QStringLiteral("......");
        emit announced(c, notice);
        core_.showNotice(senderName + QStringLiteral(" says:"), notice, TdmMain::NoticeIcon::Information, 10);
    }
}

void ConversationCore::chatArrived(const protocol::TChatRecord& r, const QString& text)
{
    const QString sender = fromWire(r.SenderID);
    Conversation* c = windows_.FindChatWindow(sender);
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
    Conversation* c = windows_.FindGroupChatWindow(fromWire(r.GroupID));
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
        members.removeAll(core_.state().LoginID);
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
