/*
 * Runs all database work on one background thread that owns the Database. Other threads hand it
 * jobs through post() and offline messages through store(); both are queued under mutex_ and
 * picked up by run() in passes. Each pass admits new messages against the directory and
 * OfflineQuota, writes the waiting units in one batch (one by one if that fails), runs the jobs,
 * then reports refusals at most once a second. queuedBytes_ and waitingRows_ track messages from
 * store() until they are written or refused, and other threads read the directory snapshot under
 * mutex_.
 */
#include "server/store/DatabaseWorker.h"

#include <soci/soci.h>

#include <unordered_set>

#include "protocol/TimeStamp.h"
#include "server/base/UserId.h"
#include "server/store/DepartmentsTable.h"
#include "server/store/MetaTable.h"

namespace oskel::server {

namespace {
// A refusal line names at most three addressees; distinct addressees are counted up to
// kDistinctRefused.
constexpr std::size_t kRefusalExamples = 3;
constexpr std::size_t kDistinctRefused = 100000; // counted per line of the log
// Estimated bookkeeping per row, added to the row's own bytes.
constexpr std::size_t kItemOverhead = sizeof(StoredMessage);
} // namespace

std::uint64_t OfflineMessage::queueBytes() const
{
    // E.g. a MULTIMSG whose MEMBERS and MSG hold 100 bytes together, with rowBytes 300 and three
    // 5-byte addressees, gives 100 + 3 × (200 + kItemOverhead) + 3 × (5 + sizeof(std::string));
    // the body counts once, as admit() stores it once.
    std::uint64_t perAddressee = rowBytes(row) + kItemOverhead;
    std::uint64_t once = 0;
    if (row.MSGTYPE == "MULTIMSG") { // the body is held once
        perAddressee -= row.MEMBERS.size() + row.MSG.size();
        once = row.MEMBERS.size() + row.MSG.size();
    }
    std::uint64_t ids = 0;
    for (const auto& a : addressees)
        ids += a.size() + sizeof(std::string);
    return once + perAddressee * addressees.size() + ids;
}

DatabaseWorker::DatabaseWorker(std::unique_ptr<Database> db, std::shared_ptr<spdlog::logger> log)
    : db_(std::move(db)), users_(*db_), offline_(*db_), log_(std::move(log))
{
    // The directory is read before the thread starts. The call after it takes up the initial
    // change report and sets the marker, so the first pass does not read the directory again.
    directory_ = readDirectory(*db_);
    db_->directoryMayHaveChanged();
    // The thread starts last, once every member run() uses is set up.
    thread_ = std::thread([this] { run(); });
}

DatabaseWorker::~DatabaseWorker()
{
    stop();
}

void DatabaseWorker::post(Job job)
{
    {
        std::lock_guard lock(mutex_);
        if (stopped_)
            return; // stopped: nothing runs it any more
        jobs_.push_back(std::move(job));
    }
    wake_.notify_one();
}

bool DatabaseWorker::store(OfflineMessage message)
{
    // With no addressee there is nothing to store, and that counts as success.
    if (message.addressees.empty())
        return true;
    const std::uint64_t bytes = message.queueBytes();
    {
        std::lock_guard lock(mutex_);
        if (stopped_)
            return false;
        // A limit of 0 means no limit. Over the limit the whole message is refused and each
        // addressee noted. Accepted bytes stay counted until admit() or writeUnits() releases
        // them.
        if (limits_.queueBytes && queuedBytes_ + bytes > limits_.queueBytes) {
            for (const auto& a : message.addressees)
                noteRefusal(message.row.SENDERID, a, "the memory queue for the database holds OfflineQueueBytes");
            return false;
        }
        queuedBytes_ += bytes;
        waitingRows_ += message.addressees.size();
        incoming_.push_back(std::move(message));
    }
    wake_.notify_one();
    return true;
}

void DatabaseWorker::setLimits(const OfflineLimits& limits)
{
    std::lock_guard lock(mutex_);
    limits_ = limits;
    // quota_ belongs to the worker thread; run() applies the new limits at its next pass.
    limitsChanged_ = true;
}

void DatabaseWorker::setNotice(std::function<void(const std::string&)> notice)
{
    std::lock_guard lock(mutex_);
    notice_ = std::move(notice);
}

void DatabaseWorker::stop()
{
    {
        std::lock_guard lock(mutex_);
        // run() returns only after a pass that finds both queues empty, so work queued before this
        // call is still handled.
        stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable())
        thread_.join();
    std::lock_guard lock(mutex_);
    // Rows still waiting after the thread ended were never written; stopped_ makes later post()
    // and store() calls refuse.
    if (!stopped_ && waitingRows_)
        log_->error("offline store: {} messages could not be written before the stop and are lost", waitingRows_);
    stopped_ = true;
}

DirectoryPtr DatabaseWorker::directory() const
{
    std::lock_guard lock(mutex_);
    return directory_;
}

std::size_t DatabaseWorker::waitingRows() const
{
    std::lock_guard lock(mutex_);
    return waitingRows_;
}

std::uint64_t DatabaseWorker::queuedBytes() const
{
    std::lock_guard lock(mutex_);
    return queuedBytes_;
}

void DatabaseWorker::refreshDirectory(Context& ctx, bool force)
{
    // Without force, the directory is read again only when Database reports a possible change.
    if (!ctx.db.directoryMayHaveChanged() && !force)
        return;
    DirectoryPtr fresh = readDirectory(ctx.db);
    DirectoryPtr old;
    {
        std::lock_guard lock(mutex_);
        old = std::exchange(directory_, fresh);
    }
    // Deleting a user deletes his stored rows (another program may have done so): the
    // counters follow.
    if (old) {
        // One missing user is enough to recount all stored messages from the database.
        for (const auto& u : old->users())
            if (!fresh->findUser(u.UserLog)) {
                loadCounters(ctx);
                break;
            }
    }
}

void DatabaseWorker::loadCounters(Context& ctx)
{
    // Rebuilds quota_ from the stored rows; if that read fails, only the rows in waiting_ are
    // counted.
    quota_.clear();
    try {
        ctx.offline.forEachCost([this](const StoredCost& c) { quota_.add(c); });
    } catch (const std::exception& e) {
        log_->error("offline store: the stored messages cannot be counted: {}", e.what());
    }
    // Rows accepted but not written yet count too.
    for (const auto& u : waiting_)
        for (const auto& c : u.costs)
            quota_.add(c);
}

void DatabaseWorker::removeDelivered(Context& ctx, const std::vector<std::int64_t>& ids,
                                     const std::vector<StoredCost>& costs)
{
    // A bodyId of 0 means the row holds its own text.
    std::vector<std::int64_t> bodies;
    for (const auto& c : costs)
        if (c.bodyId)
            bodies.push_back(c.bodyId);
    ctx.offline.remove(ids, bodies); // throws: nothing removed, nothing counted out
    for (const auto& c : costs)
        quota_.remove(c);
}

void DatabaseWorker::refused(const std::string& sender, const std::string& addressee, const std::string& reason)
{
    std::lock_guard lock(mutex_);
    noteRefusal(sender, addressee, reason);
}

void DatabaseWorker::noteRefusal(const std::string& sender, const std::string& addressee, const std::string& reason)
{
    // The caller holds mutex_. Counts are kept per sender and reason, and every refusal is
    // counted. Addressees are collected by folded id, at most kDistinctRefused of them, and the
    // first three distinct ones are kept as given for the log line.
    auto& r = refusals_[{sender, reason}];
    ++r.count;
    if (r.addressees.size() < kDistinctRefused && r.addressees.insert(foldUserId(addressee)).second &&
        r.examples.size() < kRefusalExamples)
        r.examples.push_back(addressee);
}

void DatabaseWorker::reportRefusals(bool now)
{
    std::map<std::pair<std::string, std::string>, Refusal> refusals;
    std::function<void(const std::string&)> notice;
    {
        std::lock_guard lock(mutex_);
        const auto t = std::chrono::steady_clock::now();
        // Unless `now` is set, this reports at most once a second. The map and the notice callback
        // are taken out under the lock, and logging and the notice run without it.
        if (refusals_.empty() || (!now && t - lastReport_ < std::chrono::seconds(1)))
            return;
        lastReport_ = t;
        refusals.swap(refusals_);
        notice = notice_;
    }
    for (const auto& [key, r] : refusals) {
        std::string to;
        for (const auto& a : r.examples)
            to += (to.empty() ? "" : ", ") + a;
        // E.g. 5 refusals to 7 distinct addressees name three of them and add "and 4 others"; a
        // set that reached kDistinctRefused says "or more others".
        if (r.addressees.size() > r.examples.size())
            to += " and " + std::to_string(r.addressees.size() - r.examples.size()) +
                  (r.addressees.size() == kDistinctRefused ? " or more others" : " others");
        const std::string text = "offline store: " + std::to_string(r.count) +
                                 (r.count == 1 ? " message" : " messages") + " from " + key.first + " to " + to +
                                 " not stored: " + key.second;
        log_->warn("{}", text);
        if (notice)
            notice(protocol::formatTimeStamp(protocol::DateTime::now()) + "  " + text);
    }
}

void DatabaseWorker::release(std::uint64_t queueBytes)
{
    std::lock_guard lock(mutex_);
    // Clamped so a release cannot wrap the unsigned counter below zero.
    queuedBytes_ -= std::min(queuedBytes_, queueBytes);
}

bool DatabaseWorker::userExists(Context& ctx, const std::string& userId)
{
    if (directory()->findUser(userId))
        return true;
    // Not in the directory as last read: read it again if it changed (a user added by
    // another program a moment ago), once a pass.
    if (refreshedInPass_)
        return false;
    // run() resets refreshedInPass_ at the start of each pass, so a batch of unknown ids costs at
    // most one reread.
    refreshedInPass_ = true;
    try {
        refreshDirectory(ctx);
    } catch (const std::exception& e) {
        // If the read fails, the check falls back to the directory already held.
        log_->warn("directory not reloaded: {}", e.what());
    }
    return directory()->findUser(userId) != nullptr;
}

void DatabaseWorker::admit(Context& ctx, OfflineMessage& message, std::vector<Unit>& units)
{
    Unit unit;
    unit.queueBytes = message.queueBytes();
    StoredMessage row = std::move(message.row);
    std::uint64_t bodyBytes = 0;
    if (row.MSGTYPE == "MULTIMSG") {
        StoredBody body;
        // Shifted right by two and raised by one, the id is at least 1, because 0 means "no body"
        // to removeDelivered().
        body.ID = static_cast<std::int64_t>(bodyIds_() >> 2) + 1; // random: several servers may share the store
        body.MEMBERS = std::move(row.MEMBERS);
        body.MSG = std::move(row.MSG);
        // Each addressee's row keeps MEMBERS and MSG empty and points at the body by BODYID.
        row.MEMBERS.clear();
        row.MSG.clear();
        row.BODYID = body.ID;
        bodyBytes = body.MEMBERS.size() + body.MSG.size();
        unit.body = std::move(body);
    }
    const std::string sender = foldUserId(row.SENDERID);
    for (const auto& addressee : message.addressees) {
        // Nobody waits for an id that no account has: such a message would stay for
        // good, or reach whoever is given the id later.
        if (!userExists(ctx, addressee)) {
            refused(row.SENDERID, addressee, "no user has this id");
            continue;
        }
        StoredMessage r = row;
        r.RECEIVERID = addressee;
        StoredCost cost{foldUserId(addressee), sender, rowBytes(r), r.BODYID, bodyBytes};
        // The cost is added to quota_ at once, so later addressees of this message and later
        // messages in the pass are checked with it included.
        const auto verdict = quota_.check(cost);
        if (verdict != OfflineQuota::Verdict::Fits) {
            refused(row.SENDERID, addressee, OfflineQuota::describe(verdict));
            continue;
        }
        quota_.add(cost);
        unit.rows.push_back(std::move(r));
        unit.costs.push_back(std::move(cost));
    }
    {
        std::lock_guard lock(mutex_);
        // Refused addressees leave the waiting count now; accepted ones leave it when written.
        waitingRows_ -= std::min(waitingRows_, message.addressees.size() - unit.rows.size());
    }
    // If nothing was accepted, the queue bytes are released now; otherwise they are released when
    // the unit is written or dropped.
    if (unit.rows.empty()) {
        release(unit.queueBytes);
        return;
    }
    units.push_back(std::move(unit));
}

bool DatabaseWorker::writesWork()
{
    try {
        // The counter grows on every probe, so each probe is a real write that must commit.
        MetaTable(*db_).set("write_check", std::to_string(++writeChecks_));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void DatabaseWorker::writeUnits(std::vector<Unit>& units)
{
    if (units.empty())
        return;
    // Releases a unit's queue bytes and takes its rows off the waiting count; its quota stays,
    // because the rows are now stored.
    const auto written = [this](Unit& u) {
        release(u.queueBytes);
        std::lock_guard lock(mutex_);
        waitingRows_ -= std::min(waitingRows_, u.rows.size());
    };
    std::vector<StoredBody> bodies;
    std::vector<StoredMessage> rows;
    for (const auto& u : units) {
        if (u.body)
            bodies.push_back(*u.body);
        rows.insert(rows.end(), u.rows.begin(), u.rows.end());
    }
    // All units go in one insert first; if that fails, each unit is tried alone.
    try {
        offline_.insert(bodies, rows);
        for (auto& u : units)
            written(u);
        units.clear();
        return;
    } catch (const std::exception& e) {
        log_->warn("offline store: writing {} messages failed: {}", rows.size(), e.what());
    }
    // Tell a message the database refuses (such as a text it cannot hold) from a
    // database that refuses everything: only the former is dropped.
    std::vector<Unit> kept;
    // Once a unit fails while test writes fail too, that unit and every later one are kept,
    // untried, for the next pass.
    bool databaseDown = false;
    for (auto& u : units) {
        if (databaseDown) {
            kept.push_back(std::move(u));
            continue;
        }
        try {
            offline_.insert(u.body ? std::vector<StoredBody>{*u.body} : std::vector<StoredBody>{}, u.rows);
            written(u);
        } catch (const std::exception& e) {
            // Reading is no proof: a full disk still answers queries. Only a committed
            // write shows that the database takes writes and refuses just this message.
            if (writesWork()) {
                log_->error("offline store: the database refuses the message from {} to {}; it is lost: {}",
                            u.rows.front().SENDERID, u.rows.front().RECEIVERID, e.what());
                // A dropped unit's costs leave quota_ too, since its rows never reach the
                // database.
                for (const auto& c : u.costs)
                    quota_.remove(c);
                written(u);
            } else {
                databaseDown = true;
                kept.push_back(std::move(u));
            }
        }
    }
    // waiting_ keeps only the units that were not written.
    units = std::move(kept);
}

void DatabaseWorker::run()
{
    Context ctx{*db_, users_, offline_, *this};
    auto lastRetry = std::chrono::steady_clock::now();
    for (;;) {
        std::deque<Job> jobs;
        std::vector<OfflineMessage> incoming;
        bool stopping = false;
        {
            std::unique_lock lock(mutex_);
            const auto ready = [this] { return stopping_ || !jobs_.empty() || !incoming_.empty(); };
            // With nothing waiting and no refusals, the thread sleeps until woken; otherwise it
            // wakes at least once a second to retry writes and report refusals.
            if (waiting_.empty() && refusals_.empty())
                wake_.wait(lock, ready);
            else
                wake_.wait_for(lock, std::chrono::seconds(1), ready);
            // The queues are swapped out, so admission, writes and jobs run without the lock.
            jobs.swap(jobs_);
            incoming.swap(incoming_);
            stopping = stopping_;
            if (limitsChanged_) {
                quota_.setLimits(limits_);
                limitsChanged_ = false;
            }
        }
        refreshedInPass_ = false;
        // Messages are admitted and written before the jobs run, so a job that reads stored
        // messages finds the ones written in this pass.
        for (auto& m : incoming)
            admit(ctx, m, waiting_);
        if (!waiting_.empty()) {
            const auto now = std::chrono::steady_clock::now();
            writeUnits(waiting_);
            // While writes keep failing, this error repeats at most every 10 s.
            if (!waiting_.empty() && now - lastRetry >= std::chrono::seconds(10)) {
                log_->error("offline store: the database refuses writes; {} messages wait in memory", waitingRows());
                lastRetry = now;
            }
        }
        for (auto& job : jobs) {
            try {
                // A job that throws is logged, and the remaining jobs still run.
                job(ctx);
            } catch (const std::exception& e) {
                log_->error("database: {}", e.what());
            }
        }
        // On the stopping pass, refusals are reported at once.
        reportRefusals(stopping);
        if (stopping) {
            std::lock_guard lock(mutex_);
            // Returns only when nothing new arrived during this pass. Units that still fail stay
            // in waiting_, and stop() logs them.
            if (jobs_.empty() && incoming_.empty())
                return;
        }
    }
}

} // namespace oskel::server
