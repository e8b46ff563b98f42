#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "server/base/Directory.h"

namespace oskel::server {

class Database;

// T_GROUP: the departments. Every write marks the directory changed; the caller's
// transaction, if any, holds it.
class DepartmentsTable {
public:
    explicit DepartmentsTable(Database& db) : db_(db) {}

    // In ID order.
    std::vector<Department> all();
    // Returns the new department's ID.
    std::int64_t insert(const std::string& name, const std::string& rights);
    void update(std::int64_t id, const std::string& name, const std::string& rights);
    void remove(std::int64_t id);

private:
    Database& db_;
};

// The directory as both tables hold it now.
DirectoryPtr readDirectory(Database& db);

} // namespace oskel::server
