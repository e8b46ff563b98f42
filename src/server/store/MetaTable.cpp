/*
 * Gets and sets named text values in T_META; set counts the rows under the name first and then
 * either updates them or inserts a new row.
 */
#include "server/store/MetaTable.h"

#include <soci/soci.h>

#include "server/store/Database.h"

namespace oskel::server {

std::string MetaTable::get(const std::string& name, const std::string& fallback)
{
    std::string value = fallback;
    // NULL values are filtered out in SQL, so a NULL keeps the fallback; if several rows share the
    // name, the last one read wins.
    db_.forEachRow("SELECT VALUE FROM T_META WHERE NAME = :n AND VALUE IS NOT NULL", {name},
                   [&value](const Database::TextRow& row) { value = row[0]; });
    return value;
}

void MetaTable::set(const std::string& name, const std::string& value)
{
    auto& sql = db_.sql();
    int n = 0;
    // Any count above zero leads to an UPDATE, which gives every row under that name the new
    // value.
    sql << "SELECT COUNT(*) FROM T_META WHERE NAME = :n", soci::use(name), soci::into(n);
    if (n > 0)
        sql << "UPDATE T_META SET VALUE = :v WHERE NAME = :n", soci::use(value), soci::use(name);
    else
        sql << "INSERT INTO T_META (NAME, VALUE) VALUES (:n, :v)", soci::use(name), soci::use(value);
}

} // namespace oskel::server
