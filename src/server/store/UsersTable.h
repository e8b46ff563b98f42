#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/ConversationRecords.h"
#include "server/base/Directory.h"

namespace oskel::server {

class Database;

// T_USER: the users, as the directory reads them, the administration writes them and
// users change their own accounts. Every write marks the directory changed (a plain
// password replaced by its hash only stale); the caller's transaction, if any, holds it.
class UsersTable {
public:
    explicit UsersTable(Database& db) : db_(db) {}

    // In ID order; a birthday that does not read as a date is empty.
    std::vector<DirectoryUser> all();

    // Every column but ID from `user` (`Birthday` yyyy-MM-dd, empty for NULL), `PassWd`
    // included. Returns the new user's ID.
    std::int64_t insert(const DirectoryUser& user);
    // Every column but ID and PassWd.
    void update(const DirectoryUser& user);
    void remove(const std::vector<std::int64_t>& ids);
    void setRights(const std::vector<std::int64_t>& ids, const std::string& rights);
    // DeptID as the department's ID in text.
    void setDepartment(const std::vector<std::int64_t>& ids, std::int64_t departmentId);
    void setDisabled(std::int64_t id, bool disabled);

    // Each returns true when exactly one row was changed.
    bool setPasswordHash(std::int64_t userRowId, const std::string& hash);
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
