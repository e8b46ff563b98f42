#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <spdlog/logger.h>

#include "server/base/FileOffers.h"
#include "server/store/DatabaseWorker.h"
#include "server/store/FileAccessTable.h"

namespace oskel::server {

// Who may download which uploaded file: its uploader, and every user to whom the
// uploader offered it. An offer is recorded here, in memory, before the server relays or
// stores it, so a quick download never races the record; the database keeps a copy
// (written behind, in batches) that load() reads at start. Files uploaded before this
// record existed stay readable by the addressees of the offers in the offline store.
// Also counts the bytes each user has on the service, for the upload quota. User ids are
// folded. Thread-safe: the network thread records offers, the file service asks.
class FileAccess final : public FileOffers {
public:
    FileAccess(DatabaseWorker& db, std::shared_ptr<spdlog::logger> log);

    // Reads the record anew from the database; waits for the database thread. Throws
    // when it cannot be read.
    void load();

    // An upload under `name` began. False when the name is recorded already.
    bool uploadStarted(const std::string& name, const std::string& uploader);
    // `bytes` more arrived for an upload in progress; false when its uploader's files
    // would then pass `quota` bytes (0 = no quota).
    bool uploadGrew(const std::string& name, std::uint64_t bytes, std::uint64_t quota);
    // The upload is complete (recorded for good) or failed (forgotten).
    void uploadFinished(const std::string& name);
    void uploadFailed(const std::string& name);

    bool mayRead(const std::string& name, const std::string& user) const;
    // Bytes of the files `user` uploaded that are still on the service.
    std::uint64_t uploadedBytes(const std::string& user) const;
    // The files are gone from the folder (the cleaner removed them).
    void forget(const std::vector<std::string>& names);

    // FileOffers: recorded when `foldedSender` uploaded the file.
    void offered(const std::string& regFileName, const std::string& foldedSender,
                 const std::string& foldedAddressee) override;

private:
    struct File {
        std::string uploader; // empty: uploaded before uploaders were recorded
        std::uint64_t bytes = 0;
        std::int64_t time = 0;
        bool complete = false;
        std::unordered_set<std::string> readers;
    };

    // Rows waiting to be written, shared with the database thread's job that writes them.
    struct Pending {
        std::mutex mutex;
        std::vector<FileAccessTable::Row> rows;
        bool posted = false;
    };

    void queue(FileAccessTable::Row row);

    DatabaseWorker& db_;
    std::shared_ptr<spdlog::logger> log_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, File> files_;
    std::unordered_map<std::string, std::uint64_t> uploaded_; // bytes by uploader
    std::shared_ptr<Pending> pending_ = std::make_shared<Pending>();
};

} // namespace oskel::server
