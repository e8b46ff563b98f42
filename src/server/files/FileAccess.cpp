/*
 * Keeps, under one mutex, a map of uploaded files (uploader, size, time, completeness, readers)
 * and each uploader's byte total. load fills both from the database thread; upload and offer calls
 * update them in memory and queue rows that one posted job writes in a batch. A failed upload that
 * has readers and forget both lower the byte totals and post a deletion of the files' rows, which
 * runs behind any writes already posted.
 */
#include "server/files/FileAccess.h"

#include <chrono>
#include <future>

namespace oskel::server {

FileAccess::FileAccess(DatabaseWorker& db, std::shared_ptr<spdlog::logger> log) : db_(db), log_(std::move(log)) {}

void FileAccess::load()
{
    struct Loaded {
        std::unordered_map<std::string, File> files;
        std::unordered_map<std::string, std::uint64_t> uploaded;
    };
    std::promise<Loaded> promise;
    auto future = promise.get_future();
    // The promise is captured by reference; this is sound because load blocks on future.get until
    // the job sets a value or an exception.
    db_.post([&promise](DatabaseWorker::Context& ctx) {
        try {
            Loaded out;
            FileAccessTable table(ctx.db);
            std::vector<FileAccessTable::Row> grants;
            table.forEach([&](const FileAccessTable::Row& r) {
                // Rows without the uploader flag are grants; they are kept aside and applied after
                // every file row is read, so their order in the table does not matter. A grant
                // whose file has no uploader row is dropped.
                if (!r.uploader) {
                    grants.push_back(r);
                    return;
                }
                File& f = out.files[r.regFileName];
                f.uploader = r.userId;
                f.bytes = r.bytes;
                f.time = r.time;
                f.complete = true;
                out.uploaded[r.userId] += r.bytes;
            });
            for (auto& g : grants)
                if (auto it = out.files.find(g.regFileName); it != out.files.end())
                    it->second.readers.insert(g.userId);
            // Files from before uploaders were recorded: readable by the addressees of
            // their stored offers.
            ctx.offline.forEachFileOffer([&](const std::string& name, const std::string& user) {
                // operator[] creates an entry for any offered name the table lacks; a file with a
                // recorded uploader keeps its readers as loaded. Example: offers of "a" to u1 and
                // u2 and no uploader row give a complete file "a" with no uploader and readers
                // {u1, u2}.
                File& f = out.files[name];
                if (f.uploader.empty()) {
                    f.complete = true;
                    f.readers.insert(user);
                }
            });
            promise.set_value(std::move(out));
        } catch (...) {
            promise.set_exception(std::current_exception());
        }
    });
    // Rethrows the job's exception, leaving both maps as they were.
    Loaded loaded = future.get();
    std::lock_guard lock(mutex_);
    files_ = std::move(loaded.files);
    uploaded_ = std::move(loaded.uploaded);
}

bool FileAccess::uploadStarted(const std::string& name, const std::string& uploader)
{
    std::lock_guard lock(mutex_);
    // try_emplace leaves an existing entry untouched, so a second upload under a name already
    // known, loaded ones included, is refused.
    auto [it, added] = files_.try_emplace(name);
    if (!added)
        return false;
    it->second.uploader = uploader;
    it->second.time =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    return true;
}

bool FileAccess::uploadGrew(const std::string& name, std::uint64_t bytes, std::uint64_t quota)
{
    std::lock_guard lock(mutex_);
    auto it = files_.find(name);
    if (it == files_.end())
        return false;
    std::uint64_t& total = uploaded_[it->second.uploader];
    // Example: quota 100 and a total of 90; 20 more bytes would make 110, so it is refused and
    // nothing is counted, while 10 more reach exactly 100 and are accepted.
    if (quota && total + bytes > quota)
        return false;
    total += bytes;
    it->second.bytes += bytes;
    return true;
}

void FileAccess::uploadFinished(const std::string& name)
{
    std::lock_guard lock(mutex_);
    auto it = files_.find(name);
    // Unknown or already complete names are ignored, so each upload queues its uploader row once.
    if (it == files_.end() || it->second.complete)
        return;
    File& f = it->second;
    f.complete = true;
    queue({name, f.uploader, true, f.bytes, f.time});
}

void FileAccess::uploadFailed(const std::string& name)
{
    std::vector<std::string> gone;
    {
        std::lock_guard lock(mutex_);
        auto it = files_.find(name);
        if (it == files_.end() || it->second.complete)
            return;
        if (auto u = uploaded_.find(it->second.uploader); u != uploaded_.end()) {
            // min keeps the subtraction from wrapping below zero; a total of zero is erased, so
            // the map holds only users with bytes on the service.
            u->second -= std::min(u->second, it->second.bytes);
            if (u->second == 0)
                uploaded_.erase(u);
        }
        if (!it->second.readers.empty())
            gone.push_back(name); // offers made during the upload were written
        files_.erase(it);
    }
    // Called after the lock is released because forget takes mutex_ itself; the entry is already
    // erased, so forget only posts the deletion of its rows.
    if (!gone.empty())
        forget(gone);
}

bool FileAccess::mayRead(const std::string& name, const std::string& user) const
{
    std::lock_guard lock(mutex_);
    auto it = files_.find(name);
    // An empty user id is refused, so entries with an empty uploader never match by uploader.
    if (it == files_.end() || user.empty())
        return false;
    return it->second.uploader == user || it->second.readers.count(user) > 0;
}

std::uint64_t FileAccess::uploadedBytes(const std::string& user) const
{
    std::lock_guard lock(mutex_);
    auto it = uploaded_.find(user);
    return it == uploaded_.end() ? 0 : it->second;
}

void FileAccess::forget(const std::vector<std::string>& names)
{
    {
        std::lock_guard lock(mutex_);
        for (const auto& name : names) {
            auto it = files_.find(name);
            if (it == files_.end())
                continue;
            if (auto u = uploaded_.find(it->second.uploader); u != uploaded_.end()) {
                u->second -= std::min(u->second, it->second.bytes);
                if (u->second == 0)
                    uploaded_.erase(u);
            }
            files_.erase(it);
        }
    }
    // After the rows still pending: their job was posted before this one.
    db_.post([names, log = log_](DatabaseWorker::Context& ctx) {
        try {
            FileAccessTable(ctx.db).removeFiles(names);
        } catch (const std::exception& e) {
            log->error("file service: the download rights of removed files cannot be deleted: {}", e.what());
        }
    });
}

void FileAccess::offered(const std::string& regFileName, const std::string& foldedSender,
                         const std::string& foldedAddressee)
{
    std::lock_guard lock(mutex_);
    auto it = files_.find(regFileName);
    // Only the file's own uploader can grant reading; offers for unknown names or for files
    // without a recorded uploader change nothing here.
    if (it == files_.end() || foldedSender.empty() || it->second.uploader != foldedSender)
        return;
    // insert reports false for a reader already present, so a repeated offer queues no second row.
    if (it->second.readers.insert(foldedAddressee).second)
        queue({regFileName, foldedAddressee, false, 0, 0});
}

void FileAccess::queue(FileAccessTable::Row row)
{
    std::lock_guard lock(pending_->mutex);
    pending_->rows.push_back(std::move(row));
    // While a job is posted but has not yet taken the rows, new rows join its batch instead of
    // posting another job.
    if (pending_->posted)
        return;
    pending_->posted = true;
    // One job writes whatever gathered until it runs, in one transaction.
    db_.post([pending = pending_, log = log_](DatabaseWorker::Context& ctx) {
        std::vector<FileAccessTable::Row> rows;
        {
            std::lock_guard taken(pending->mutex);
            rows.swap(pending->rows);
            // posted is cleared under the same mutex as the swap, so a row pushed after the swap
            // posts a fresh job and is never stranded.
            pending->posted = false;
        }
        try {
            FileAccessTable(ctx.db).add(rows);
        } catch (const std::exception& e) {
            // Kept in memory: downloads work until the next restart.
            log->error("file service: {} download rights cannot be written: {}", rows.size(), e.what());
        }
    });
}

} // namespace oskel::server
