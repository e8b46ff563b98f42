#include "client/conversation/ConversationCore.h"

#include "client/session/TdmMain.h"
#include "protocol/PasswordCipher.h"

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
}

QString ConversationCore::readable(const QString& text) const
{
    if (!core_.state().MsgEncrypted)
        return text;
    const auto plain = protocol::decipherText(text.toStdString());
    return plain ? fromWire(*plain) : text;
}

void ConversationCore::chatArrived(const protocol::TChatRecord& r, const QString& text)
{
    const auto& s = core_.state();
    const QString senderName = fromWire(r.SenderName);
    history_.StoreMessageRecord(fromWire(r.SenderID), senderName, s.LoginID, s.LoginName, text, s.LoginID,
                                fromWire(r.SendTime), r.Offline);
    core_.showNotice(senderName + QStringLiteral(" says:"), readable(text), TdmMain::NoticeIcon::Information, 10);
}

void ConversationCore::groupMessageArrived(const protocol::TMultChatRecord& r, const QString& memberList,
                                           const QString& text)
{
    const auto& s = core_.state();
    const QString senderName = fromWire(r.SenderName);
    history_.StoreGroupMessageRecords(fromWire(r.SenderID), senderName, r.Offline, fromWire(r.SendTime),
                                      fromWire(r.GroupID), text, memberList, s.LoginID, s.LoginName);
    core_.showNotice(senderName + QStringLiteral(" says:"), readable(text), TdmMain::NoticeIcon::Information, 10);
}

} // namespace oskel::client
