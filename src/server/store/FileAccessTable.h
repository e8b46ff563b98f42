#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace oskel::server {

class Database;

// T_FILEACCESS: who may download which uploaded file. A row with UPLOADER 1 names the
// user who uploaded it (with its size and the time, seconds since the epoch); a row with
// UPLOADER 0 a user to whom the uploader offered it. User ids are stored folded.
class FileAccessTable {
public:
    struct Row {
        std::string regFileName;
        std::string userId;
        bool uploader = false;
        std::uint64_t bytes = 0;
        std::int64_t time = 0;
    };

    explicit FileAccessTable(Database& db) : db_(db) {}

    void forEach(const std::function<void(const Row&)>& each);
    void add(const std::vector<Row>& rows);
    void removeFiles(const std::vector<std::string>& regFileNames);

private:
    Database& db_;
};

} // namespace oskel::server
