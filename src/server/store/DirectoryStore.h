#pragma once

#include <string>

#include "protocol/ConversationRecords.h"
#include "server/base/Directory.h"
#include "server/store/Database.h"

namespace oskel::server {

// Reads the directory from T_USER and T_GROUP and writes the changes that users make
// to their own accounts.
class DirectoryStore {
public:
    explicit DirectoryStore(Database& db) : db_(db) {}

    DirectoryPtr load();

    // Each returns true when exactly one row was changed.
    bool setPassword(std::int64_t userRowId, const std::string& passWd);
    // Replaces PassWd (plain text or a hash of a former form) by `hash`, only if the row
    // still holds `stored`.
    bool replacePassWd(std::int64_t userRowId, const std::string& stored, const std::string& hash);
    // The details of a "chginfo"; a birthday that is blank or does not parse leaves
    // Birthday unchanged. TAB, CR and LF are replaced by blanks.
    bool setDetails(std::int64_t userRowId, const protocol::TChgInfoRecord& info);

private:
    Database& db_;
};

} // namespace oskel::server
