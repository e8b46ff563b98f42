#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <unordered_set>
#include <vector>

#include <spdlog/logger.h>

#include "server/base/Directory.h"
#include "server/store/Database.h"
#include "server/store/OfflineQuota.h"
#include "server/store/OfflineStore.h"
#include "server/store/UsersTable.h"

namespace oskel::server {

// A message for the offline store as the network thread hands it over: the row and
// every addressee that was not signed in. A group message's member list and text (in
// row.MEMBERS and row.MSG) are stored once for all its addressees.
struct OfflineMessage {
    StoredMessage row;
    std::vector<std::string> addressees;

    // What it holds in memory until it is written.
    std::uint64_t queueBytes() const;
};

// The thread that owns the database connection. Network threads never wait for it:
// they post jobs, which run in order, and hand over messages to store, which are
// written in groups, one transaction per pass (under load a pass gathers everything
// that arrived during the previous one). Each message is checked on the way: it is
// stored only for addressees that exist and only within the store's bounds, counted
// here (loaded at start, changed by every write and delivery). While the database
// refuses writes, the accepted messages wait in memory, bounded in bytes, and are
// written when it is back.
class DatabaseWorker {
public:
    struct Context {
        Database& db;
        UsersTable& users;
        OfflineStore& offline;
        DatabaseWorker& worker;
    };
    using Job = std::function<void(Context&)>;

    DatabaseWorker(std::unique_ptr<Database> db, std::shared_ptr<spdlog::logger> log);
    ~DatabaseWorker();

    // Runs `job` on the worker thread after every message handed to store() before it.
    void post(Job job);
    // False when the memory queue has no room for it (refused and logged).
    bool store(OfflineMessage message);
    // Finishes what was handed over and ends the thread.
    void stop();

    // Any thread; the database thread applies them at its next pass.
    void setLimits(const OfflineLimits& limits);
    // Where refusals are reported besides the log (the window's service log), one line
    // each; called on the database thread.
    void setNotice(std::function<void(const std::string&)> notice);

    // The current directory (any thread). refreshDirectory() runs on the worker.
    DirectoryPtr directory() const;
    void refreshDirectory(Context& ctx, bool force = false);

    // Database thread: counts the store anew; deletes delivered rows and counts them out.
    void loadCounters(Context& ctx);
    void removeDelivered(Context& ctx, const std::vector<std::int64_t>& ids, const std::vector<StoredCost>& costs);
    const OfflineQuota& quota() const { return quota_; }

    // Messages not yet committed (pending a pass, or waiting for the database), and the
    // bytes they hold.
    std::size_t waitingRows() const;
    std::uint64_t queuedBytes() const;

private:
    // One message's rows, admitted and counted, until they are committed.
    struct Unit {
        std::optional<StoredBody> body;
        std::vector<StoredMessage> rows;
        std::vector<StoredCost> costs;
        std::uint64_t queueBytes = 0;
    };

    void run();
    void admit(Context& ctx, OfflineMessage& message, std::vector<Unit>& units);
    bool userExists(Context& ctx, const std::string& userId);
    void writeUnits(std::vector<Unit>& units);
    void release(std::uint64_t queueBytes);
    // True when a small committed write succeeds.
    bool writesWork();
    // Refusals are summed up per sender and reason and logged once a second.
    void refused(const std::string& sender, const std::string& addressee, const std::string& reason);
    void noteRefusal(const std::string& sender, const std::string& addressee, const std::string& reason); // locked
    void reportRefusals(bool now);

    std::unique_ptr<Database> db_;
    UsersTable users_;
    OfflineStore offline_;
    std::shared_ptr<spdlog::logger> log_;
    OfflineQuota quota_; // database thread
    bool refreshedInPass_ = false;
    std::mt19937_64 bodyIds_{std::random_device{}()};

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    std::vector<OfflineMessage> incoming_;
    std::vector<Unit> waiting_; // admitted, not written yet (database thread)
    std::size_t waitingRows_ = 0;
    std::uint64_t queuedBytes_ = 0;
    OfflineLimits limits_;
    bool limitsChanged_ = true;
    std::function<void(const std::string&)> notice_;
    struct Refusal {
        std::size_t count = 0;
        std::unordered_set<std::string> addressees; // distinct, up to a limit
        std::vector<std::string> examples;          // the first few, in order
    };
    std::map<std::pair<std::string, std::string>, Refusal> refusals_; // by sender and reason
    std::chrono::steady_clock::time_point lastReport_{};
    bool stopping_ = false;
    bool stopped_ = false;
    DirectoryPtr directory_;
    std::uint64_t writeChecks_ = 0;
    std::thread thread_;
};

} // namespace oskel::server
