/*
 * Reads and writes the department rows of T_GROUP through the shared Database connection, and
 * builds a const directory snapshot from the department and user tables together. Each of the
 * three writes calls markDirectoryChanged on the database after its statement has run.
 */
#include "server/store/DepartmentsTable.h"

#include <soci/soci.h>

#include "server/store/Database.h"
#include "server/store/UsersTable.h"

namespace oskel::server {

std::vector<Department> DepartmentsTable::all()
{
    std::vector<Department> departments;
    // Rows arrive as text; the ID column goes through Database::integer, while the name and rights
    // are kept as stored.
    db_.forEachRow("SELECT ID, GroupName, Rights FROM T_GROUP ORDER BY ID", {}, [&](const Database::TextRow& r) {
        departments.push_back({Database::integer(r[0]), r[1], r[2]});
    });
    return departments;
}

std::int64_t DepartmentsTable::insert(const std::string& name, const std::string& rights)
{
    auto& sql = db_.sql();
    sql << "INSERT INTO T_GROUP (GroupName, Rights) VALUES (:n, :r)", soci::use(name), soci::use(rights);
    long long id = 0;
    // The new ID is taken as the highest ID in the table, read by a second statement on the same
    // session right after the insert.
    sql << "SELECT MAX(ID) FROM T_GROUP", soci::into(id);
    db_.markDirectoryChanged();
    return id;
}

void DepartmentsTable::update(std::int64_t id, const std::string& name, const std::string& rights)
{
    long long key = id;
    db_.sql() << "UPDATE T_GROUP SET GroupName = :n, Rights = :r WHERE ID = :id", soci::use(name), soci::use(rights),
        soci::use(key);
    db_.markDirectoryChanged();
}

void DepartmentsTable::remove(std::int64_t id)
{
    long long key = id;
    db_.sql() << "DELETE FROM T_GROUP WHERE ID = :id", soci::use(key);
    db_.markDirectoryChanged();
}

DirectoryPtr readDirectory(Database& db)
{
    // Departments are read first, then users; both lists go into one Directory held through a
    // shared pointer to const.
    std::vector<Department> departments = DepartmentsTable(db).all();
    return std::make_shared<const Directory>(UsersTable(db).all(), std::move(departments));
}

} // namespace oskel::server
