#include "server/session/Router.h"

#include <algorithm>
#include <unordered_set>

#include "protocol/MessageBuilder.h"
#include "server/base/UserId.h"

namespace oskel::server {

using namespace protocol;

namespace {
SharedBytes share(std::vector<std::uint8_t> bytes)
{
    return std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

// The lines of a member list, each user id once (compared folded), in order.
std::vector<std::string> memberIds(std::string_view list)
{
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    while (!list.empty()) {
        const std::size_t eol = list.find('\n');
        std::string_view line = list.substr(0, eol);
        list.remove_prefix(eol == std::string_view::npos ? list.size() : eol + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.remove_suffix(1);
        if (!line.empty() && seen.insert(foldUserId(line)).second)
            out.emplace_back(line);
    }
    return out;
}

// The message of a stored row as it goes to its addressee; empty for an unknown type.
std::vector<std::uint8_t> messageOf(const StoredMessage& m)
{
    if (m.MSGTYPE == "MSG") {
        TChatRecord r;
        r.SenderID = m.SENDERID;
        r.SenderName = m.SENDERNAME;
        r.ReceiverID = m.RECEIVERID;
        r.ReceiverName = m.RECEIVERNAME;
        r.SendTime = m.SENDTIME;
        r.Offline = true;
        return buildChat(r, m.MSG);
    }
    if (m.MSGTYPE == "MULTIMSG") {
        TMultChatRecord r;
        r.GroupID = m.MultiChatID;
        r.SenderID = m.SENDERID;
        r.SenderName = m.SENDERNAME;
        r.SendTime = m.SENDTIME;
        r.Offline = true;
        return buildMultChat(r, m.MEMBERS, m.MSG);
    }
    if (m.MSGTYPE == "FILE") {
        TFileSendRecord r;
        r.SenderID = m.SENDERID;
        r.SenderName = m.SENDERNAME;
        r.ReceiverID = m.RECEIVERID;
        r.ReceiverName = m.RECEIVERNAME;
        r.SendTime = m.SENDTIME;
        r.FileName = m.FILENAME;
        r.RegFileName = m.REGFILENAME;
        r.Note = m.MSG;
        return buildFileSend(r);
    }
    return {};
}
} // namespace

Router::Router(asio::io_context& io, DatabaseWorker& db, ConnectionIndex& connections,
               std::shared_ptr<spdlog::logger> log, std::shared_ptr<std::atomic<bool>> serverAlive)
    : io_(io), db_(db), connections_(connections), log_(std::move(log)), serverAlive_(std::move(serverAlive))
{
}

bool Router::routeTo(const std::string& addressee, const SharedBytes& bytes, const RoutedMessage* routed)
{
    const auto* conns = connections_.connectionsOf(foldUserId(addressee));
    if (!conns)
        return false;
    // By shared pointer: a send may close a connection and take its record away.
    std::vector<SessionPtr> targets;
    targets.reserve(conns->size());
    for (const Connection* c : *conns)
        targets.push_back(c->client);
    for (const SessionPtr& t : targets)
        t->send({bytes, 0, routed});
    return true;
}

void Router::storeOffline(const RoutedMessage& message, std::vector<std::string> addressees)
{
    if (addressees.empty())
        return;
    // The store checks and counts; what it refuses it logs.
    db_.store({message.storedRow(), std::move(addressees)});
}

std::size_t Router::route(const TClient& from, const Frame& frame)
{
    // The sender's name is the directory's, whatever the client wrote.
    const auto message = RoutedMessage::decode(frame, from.senderName());
    if (!message || !sameUserId(message->senderId(), from.userId()))
        return 0;
    const SharedBytes bytes = message->bytes(message);
    if (const auto* file = std::get_if<TFileSendRecord>(&message->record()); file && offers_)
        offers_->offered(file->RegFileName, from.foldedUserId(), foldUserId(message->addressee()));
    if (!message->isGroup()) {
        if (!routeTo(message->addressee(), bytes, message.get()))
            storeOffline(*message, {message->addressee()});
        return 1;
    }
    std::vector<std::string> offline;
    auto members = memberIds(message->text1());
    const std::size_t count = members.size();
    for (std::string& member : members)
        if (!routeTo(member, bytes, message.get()))
            offline.push_back(std::move(member));
    // One message for all who are not signed in: the store keeps its member list and
    // text once.
    storeOffline(*message, std::move(offline));
    return count;
}

void Router::relayInvite(TAVInviteRecord record)
{
    // Only a signed-in user rings anyone, and under the directory's name: a datagram
    // from anywhere cannot ring a colleague as somebody else.
    const TClient* sender = nullptr;
    if (const auto* from = connections_.connectionsOf(foldUserId(record.FromID)))
        for (const Connection* c : *from)
            if (c->client->signedIn()) {
                sender = c->client.get();
                break;
            }
    if (!sender)
        return;
    record.FromName = sender->senderName();
    const auto* conns = connections_.connectionsOf(foldUserId(record.ToID));
    if (!conns)
        return; // never stored
    const SharedBytes bytes = share(buildAVInvite(record));
    std::vector<SessionPtr> targets;
    for (const Connection* c : *conns)
        targets.push_back(c->client);
    for (const SessionPtr& t : targets)
        t->send({bytes});
}

void Router::requestStored(Connection& c)
{
    const TClient& s = *c.client;
    auto& d = c.stored;
    if (!s.signedIn() || d.pending || d.done || s.storedBytes() >= kStoredInFlight / 2)
        return;
    d.pending = true;
    const std::uint64_t budget = kStoredInFlight - s.storedBytes();
    const bool atLeastOne = s.storedBytes() == 0;
    // As many rows as the budget takes at the last page's average size, plus one: the
    // page read stays near the budget however large the rows are.
    const std::size_t maxRows = static_cast<std::size_t>(std::clamp<std::uint64_t>(budget / d.rowBytes + 1, 1, 256));
    db_.post([this, alive = serverAlive_, id = s.id(), userId = s.userId(), after = d.after, budget, atLeastOne,
              maxRows](DatabaseWorker::Context& ctx) {
        OfflineStore::Page page;
        try {
            page = ctx.offline.fetchPage(userId, after, budget, atLeastOne, maxRows);
        } catch (const std::exception& e) {
            // The rows stay for the next sign-in.
            log_->error("stored messages for {} cannot be read: {}", userId, e.what());
            page.lastId = after;
            page.more = false;
        }
        asio::post(io_, [this, alive, id, page = std::move(page)]() mutable {
            if (*alive)
                deliverStored(id, std::move(page));
        });
    });
}

void Router::deliverStored(std::uint64_t id, OfflineStore::Page page)
{
    Connection* found = connections_.find(id);
    if (!found || !found->client->signedIn())
        return;                         // the rows stay in the store for the next sign-in
    const SessionPtr s = found->client; // a send may close it
    auto& d = found->stored;
    d.pending = false;
    d.after = std::max(d.after, page.lastId);
    d.done = !page.more;
    if (d.rewindTo >= 0) {
        d.after = std::min(d.after, d.rewindTo);
        d.done = false;
        d.rewindTo = -1;
    }
    if (!page.rows.empty()) {
        std::uint64_t bytes = 0;
        for (const auto& c : page.costs)
            bytes += c.rowBytes + c.bodyBytes;
        d.rowBytes = std::max<std::uint64_t>(bytes / page.rows.size(), 1);
    }
    for (std::size_t i = 0; i < page.rows.size(); ++i) {
        const StoredMessage& m = page.rows[i];
        if (rowsInDelivery_.count(m.ID))
            continue; // queued on another connection of the user
        std::vector<std::uint8_t> bytes = messageOf(m);
        if (bytes.empty()) {
            log_->warn("stored row {} has the unknown type \"{}\"; left in the store", m.ID, m.MSGTYPE);
            continue;
        }
        rowsInDelivery_.emplace(m.ID, page.costs[i]);
        // A refused send closed the connection, and its record with it.
        if (!s->send({share(std::move(bytes)), m.ID})) {
            rowsInDelivery_.erase(m.ID);
            return;
        }
    }
    if (Connection* c = connections_.find(id))
        requestStored(*c);
}

void Router::storedRowHandedOver(Connection* c, std::int64_t rowId)
{
    // Deletions are gathered for up to 10 ms into one transaction: a commit costs a
    // flush to disk, and a crash in between only means the row is delivered again.
    if (deliveredRows_.empty()) {
        deliveredTimer_.expires_after(std::chrono::milliseconds(10));
        deliveredTimer_.async_wait([this, alive = serverAlive_](const asio::error_code& ec) {
            if (!ec && *alive)
                flushDeliveredRows();
        });
    }
    const auto it = rowsInDelivery_.find(rowId);
    deliveredRows_.push_back(rowId);
    deliveredCosts_.push_back(it == rowsInDelivery_.end() ? StoredCost{} : it->second);
    if (c)
        requestStored(*c);
}

void Router::flushDeliveredRows()
{
    if (deliveredRows_.empty())
        return;
    std::vector<std::int64_t> ids;
    std::vector<StoredCost> costs;
    ids.swap(deliveredRows_);
    costs.swap(deliveredCosts_);
    db_.post([this, alive = serverAlive_, ids, costs = std::move(costs)](DatabaseWorker::Context& ctx) {
        try {
            ctx.worker.removeDelivered(ctx, ids, costs);
        } catch (const std::exception& e) {
            log_->error("delivered messages cannot be removed from the store: {}", e.what());
        }
        asio::post(io_, [this, alive, ids] {
            if (!*alive)
                return;
            for (auto id : ids)
                rowsInDelivery_.erase(id);
        });
    });
}

void Router::stop()
{
    // Rows handed over in the last moments are deleted now, not delivered again.
    deliveredTimer_.cancel();
    flushDeliveredRows();
}

void Router::reroute(const TClient& closed, std::deque<OutItem> items)
{
    std::int64_t firstReleased = 0;
    for (OutItem& item : items) {
        if (item.storedRowId) {
            rowsInDelivery_.erase(item.storedRowId); // still in the store
            if (!firstReleased || item.storedRowId < firstReleased)
                firstReleased = item.storedRowId;
            continue;
        }
        if (!item.routed)
            continue;
        // A group message was queued here for this connection's user.
        const std::string& addressee = item.routed->isGroup() ? closed.userId() : item.routed->addressee();
        if (!routeTo(addressee, item.bytes, item.routed))
            storeOffline(*item.routed, {addressee});
    }
    // Rows released here may have been passed over by another connection of the user,
    // whose delivery goes back for them.
    if (firstReleased && !closed.foldedUserId().empty()) {
        if (const auto* conns = connections_.connectionsOf(closed.foldedUserId())) {
            std::vector<std::uint64_t> others;
            for (const Connection* c : *conns)
                others.push_back(c->client->id());
            for (const std::uint64_t id : others) {
                Connection* t = connections_.find(id);
                if (!t)
                    continue;
                auto& d = t->stored;
                if (d.pending) {
                    d.rewindTo = d.rewindTo < 0 ? firstReleased - 1 : std::min(d.rewindTo, firstReleased - 1);
                    continue;
                }
                d.after = std::min(d.after, firstReleased - 1);
                d.done = false;
                requestStored(*t);
            }
        }
    }
}

} // namespace oskel::server
