#pragma once

// The database backends the server runs on, for tests that run once over each: SQLite
// (the file in the server's folder), PostgreSQL (a database in the cluster this test
// program starts once) and ODBC (a unixODBC data source of the SQLite ODBC driver,
// configured in a temporary folder).

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ServerHarness.h"
#include "server/store/Database.h"

namespace oskel::test {

enum class Backend { SQLite, PostgreSQL, ODBC };

// "SQLite", "PostgreSQL", "ODBC": the last part of each test's name.
std::string backendName(const ::testing::TestParamInfo<Backend>& info);
// The same in the test's description.
void PrintTo(Backend backend, std::ostream* out);

// A test run once per backend: SetUp makes the test's database (and fails the test
// saying why when the backend cannot run here).
class BackendTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override;

    Backend backend() const { return GetParam(); }
    // The server's options for this test's database.
    ServerOptions options() const;
    // Over ODBC the server looks for directory changes that another connection made at
    // most once per second: waits that long there, so that the next sign-in sees them.
    void settle() const;
    // The data source's file (ODBC only).
    std::filesystem::path odbcFile() const { return odbcFolder_->path() / "oskel.db"; }

private:
    std::optional<server::DatabaseSettings> database_;
    std::unique_ptr<TempDir> odbcFolder_;
};

// The first column of the first row as text (NULL as empty), through the store's row
// reader, which works the same on every backend.
std::string queryText(server::Database& db, const std::string& query);
// The first column of every row.
std::vector<std::string> queryColumn(server::Database& db, const std::string& query);

} // namespace oskel::test
