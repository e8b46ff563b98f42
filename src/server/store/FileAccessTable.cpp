/*
 * Reads and writes the T_FILEACCESS rows that tie uploaded files to users. forEach streams every
 * row to a callback, with the user id folded and the numbers made fit for their types. add and
 * removeFiles each apply their whole batch as one bulk statement inside a transaction of their
 * own, and both return at once on an empty list.
 */
#include "server/store/FileAccessTable.h"

#include <soci/soci.h>

#include "server/base/UserId.h"
#include "server/store/Database.h"

namespace oskel::server {

void FileAccessTable::forEach(const std::function<void(const Row&)>& each)
{
    db_.forEachRow("SELECT REGFILENAME, USERID, UPLOADER, BYTES, UPLOADTIME FROM T_FILEACCESS", {},
                   [&](const Database::TextRow& r) {
                       Row row;
                       row.regFileName = r[0];
                       row.userId = foldUserId(r[1]);
                       row.uploader = Database::integer(r[2]) != 0;
                       // A negative BYTES value is read as 0 before the conversion to unsigned, so
                       // it cannot wrap round to a huge size.
                       row.bytes = static_cast<std::uint64_t>(std::max<long long>(0, Database::integer(r[3])));
                       row.time = Database::integer(r[4]);
                       each(row);
                   });
}

void FileAccessTable::add(const std::vector<Row>& rows)
{
    if (rows.empty())
        return;
    std::vector<std::string> names, users;
    std::vector<int> uploaders;
    std::vector<long long> bytes, times;
    // Each Row is split into parallel column vectors, so soci binds them as one bulk insert with
    // one execution per element; all five vectors stay the same length.
    for (const Row& r : rows) {
        names.push_back(r.regFileName);
        users.push_back(r.userId);
        uploaders.push_back(r.uploader ? 1 : 0);
        bytes.push_back(static_cast<long long>(r.bytes));
        times.push_back(r.time);
    }
    auto& sql = db_.sql();
    soci::transaction tr(sql);
    sql << "INSERT INTO T_FILEACCESS (REGFILENAME, USERID, UPLOADER, BYTES, UPLOADTIME) VALUES (:n, :u, :o, :b, :t)",
        soci::use(names), soci::use(users), soci::use(uploaders), soci::use(bytes), soci::use(times);
    tr.commit();
}

void FileAccessTable::removeFiles(const std::vector<std::string>& regFileNames)
{
    if (regFileNames.empty())
        return;
    auto& sql = db_.sql();
    soci::transaction tr(sql);
    std::vector<std::string> names = regFileNames;
    // Every row carrying each name is deleted, the uploader's row and every offer alike.
    sql << "DELETE FROM T_FILEACCESS WHERE REGFILENAME = :n", soci::use(names);
    tr.commit();
}

} // namespace oskel::server
