#pragma once

#include <string>

namespace oskel::server {

class Database;

// T_META: named values of the server's own (schema version, state of the stored texts,
// PostgreSQL's change counter, the write check).
class MetaTable {
public:
    explicit MetaTable(Database& db) : db_(db) {}

    // The value, or `fallback` when there is none (or it is NULL).
    std::string get(const std::string& name, const std::string& fallback = {});
    void set(const std::string& name, const std::string& value);

private:
    Database& db_;
};

} // namespace oskel::server
