/*
 * Sets up the database each parameterised backend test runs against. SQLite needs nothing here,
 * PostgreSQL gets a new database from the shared cluster, and ODBC gets a temporary folder holding
 * driver and data-source files that environment variables point to. options() hands the chosen
 * settings to a server, settle() pauses only for ODBC, and two helpers read query results as text.
 */
#include "DatabaseBackends.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "PostgresCluster.h"

namespace oskel::test {

namespace {
const char* const kOdbcDriver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";
} // namespace

// Lets gtest print a backend parameter by the same name used as the test-name suffix.
void PrintTo(Backend backend, std::ostream* out)
{
    *out << backendName(::testing::TestParamInfo<Backend>(backend, 0));
}

std::string backendName(const ::testing::TestParamInfo<Backend>& info)
{
    switch (info.param) {
    case Backend::SQLite:
        return "SQLite";
    case Backend::PostgreSQL:
        return "PostgreSQL";
    case Backend::ODBC:
        return "ODBC";
    }
    // Reached only for a value outside the three enumerators.
    return "unknown";
}

void BackendTest::SetUp()
{
    switch (backend()) {
    case Backend::SQLite:
        break;
    case Backend::PostgreSQL:
        try {
            database_ = PostgresCluster::shared().createDatabase();
        } catch (const std::exception& e) {
            // A fatal failure in SetUp means gtest skips the test body.
            FAIL() << e.what();
        }
        break;
    case Backend::ODBC: {
        ASSERT_EQ(::access(kOdbcDriver, R_OK), 0)
            << kOdbcDriver << " is missing: install libsqliteodbc (scripts/setup.sh does)";
        odbcFolder_ = std::make_unique<TempDir>();
        const auto& folder = odbcFolder_->path();
        std::ofstream(folder / "odbcinst.ini")
            << "[SQLite3]\nDescription=SQLite3 ODBC driver\nDriver=" << kOdbcDriver << "\n";
        std::ofstream(folder / "odbc.ini")
            << "[OskelServer]\nDriver=SQLite3\nDatabase=" << (folder / "oskel.db").string() << "\nTimeout=10000\n";
        ::setenv("ODBCSYSINI", folder.c_str(), 1);
        ::setenv("ODBCINI", (folder / "odbc.ini").c_str(), 1);
        server::DatabaseSettings odbc;
        odbc.Driver = "odbc";
        // Names the [OskelServer] section written to odbc.ini above, which the ODBCINI variable
        // makes the driver manager read.
        odbc.DataSource = "OskelServer";
        database_ = odbc;
        break;
    }
    }
}

ServerOptions BackendTest::options() const
{
    ServerOptions o;
    o.database = database_;
    return o;
}

void BackendTest::settle() const
{
    if (backend() == Backend::ODBC)
        std::this_thread::sleep_for(1100ms);
}

std::string queryText(server::Database& db, const std::string& query)
{
    const auto column = queryColumn(db, query);
    // An empty result gives an empty string; otherwise the first column of the first row.
    return column.empty() ? std::string() : column.front();
}

std::vector<std::string> queryColumn(server::Database& db, const std::string& query)
{
    std::vector<std::string> out;
    // Keeps only the first column of each row, in the order forEachRow delivers them.
    db.forEachRow(query, {}, [&out](const server::Database::TextRow& row) { out.push_back(row.at(0)); });
    return out;
}

} // namespace oskel::test
