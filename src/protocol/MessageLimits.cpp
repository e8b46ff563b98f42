/*
 * Gives each reading side, server or client, a table of the commands it accepts. Each entry holds
 * a body rule, a body size taken from the record type's kSize, and the kind of trailing texts that
 * may follow. limitsFor finds an entry by a linear search of the table for the given side.
 */
#include "protocol/MessageLimits.h"

#include "protocol/ConversationRecords.h"
#include "protocol/DatagramRecords.h"
#include "protocol/SessionRecords.h"

namespace oskel::protocol {

namespace {
// Commands a server accepts from clients; only Alive has a zero-length body.
constexpr CommandLimits kServerReads[] = {
    {Command::Login, BodyRule::LoginForms, TLoginRecord::kSize, Trailer::None},
    {Command::Status, BodyRule::Exact, TStatusRecord::kSize, Trailer::None},
    {Command::Chat, BodyRule::Exact, TChatRecord::kSize, Trailer::ChatText},
    {Command::MultChat, BodyRule::Exact, TMultChatRecord::kSize, Trailer::MultChatTexts},
    {Command::FileSend, BodyRule::Exact, TFileSendRecord::kSize, Trailer::None},
    {Command::ChgPass, BodyRule::Fixed, TChgPassRecord::kSize, Trailer::None},
    {Command::ChgInfo, BodyRule::Fixed, TChgInfoRecord::kSize, Trailer::None},
    {Command::Alive, BodyRule::Exact, 0, Trailer::None},
};
// Commands a client accepts from the server.
constexpr CommandLimits kClientReads[] = {
    {Command::SucLog, BodyRule::Exact, TLoginReply::kSize, Trailer::SignInTexts},
    {Command::FailLog, BodyRule::Fixed, TFailLogRecord::kSize, Trailer::None},
    {Command::KikOut, BodyRule::Fixed, TKikOutRecord::kSize, Trailer::None},
    {Command::Status, BodyRule::Exact, TStatusRecord::kSize, Trailer::None},
    {Command::Chat, BodyRule::Exact, TChatRecord::kSize, Trailer::ChatText},
    {Command::MultChat, BodyRule::Exact, TMultChatRecord::kSize, Trailer::MultChatTexts},
    {Command::FileSend, BodyRule::Exact, TFileSendRecord::kSize, Trailer::None},
    {Command::ChgPass, BodyRule::Fixed, TChgPassRecord::kSize, Trailer::None},
    {Command::ChgInfo, BodyRule::Fixed, TChgInfoRecord::kSize, Trailer::None},
    {Command::AVInvite, BodyRule::Exact, TAVInviteRecord::kSize, Trailer::None},
};
} // namespace

// The pointer refers into a static table, so it stays valid for the whole program.
const CommandLimits* limitsFor(ReaderSide side, Command command)
{
    if (side == ReaderSide::Server) {
        for (const auto& l : kServerReads)
            if (l.command == command)
                return &l;
    } else {
        for (const auto& l : kClientReads)
            if (l.command == command)
                return &l;
    }
    // A command missing from the side's table gives null. For example, Alive read on the client
    // side, or SucLog read on the server side.
    return nullptr;
}

} // namespace oskel::protocol
