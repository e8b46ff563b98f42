/*
 * Opens the server's database through SOCI over SQLite, PostgreSQL or ODBC, creates missing
 * tables, upgrades the schema step by step, and lets the rest of the server read rows as text.
 * open() picks the backend from the driver name and calls ensureSchema(). That creates tables,
 * adds T_UNDELIVEMSG columns, runs upgrade() inside one transaction and records the baseline that
 * directoryMayHaveChanged() compares against. forEachRow() reads through SOCI, except on ODBC,
 * where it drives the ODBC API on the connection SOCI opened. WriteTransaction takes the backend's
 * write lock when it begins and rolls back unless commit() ran.
 */
#include "server/store/Database.h"

#include <soci/odbc/soci-odbc.h>
#include <soci/postgresql/soci-postgresql.h>
#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>

#include "server/store/MetaTable.h"

namespace oskel::server {

namespace {
// Wraps a value for a PostgreSQL connection string in single quotes and puts a backslash before
// each quote or backslash, so spaces and quotes in a name or password stay inside the value; e.g.
// it's becomes 'it\'s'.
std::string quoteConnValue(const std::string& v)
{
    std::string out = "'";
    for (char c : v) {
        if (c == '\'' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "'";
}

// SOCI's ":name" placeholders as the "?" of ODBC; quoted text is left alone.
std::string odbcPlaceholders(const std::string& query)
{
    std::string out;
    // Every single quote flips the state, so a doubled quote inside a literal flips twice and the
    // text stays quoted.
    bool quoted = false;
    for (std::size_t i = 0; i < query.size(); ++i) {
        const char c = query[i];
        if (c == '\'')
            quoted = !quoted;
        // A colon counts only when a letter or underscore follows it; the whole identifier is
        // skipped and one ? written, e.g. WHERE ID = :id AND X = 'a:b' becomes WHERE ID = ? AND X
        // = 'a:b'.
        if (!quoted && c == ':' && i + 1 < query.size() &&
            (std::isalpha(static_cast<unsigned char>(query[i + 1])) || query[i + 1] == '_')) {
            while (i + 1 < query.size() &&
                   (std::isalnum(static_cast<unsigned char>(query[i + 1])) || query[i + 1] == '_'))
                ++i;
            out += '?';
            continue;
        }
        out += c;
    }
    return out;
}

// Builds the error text from the handle's first diagnostic record; when none can be read, only the
// caller's description is returned.
std::string odbcError(SQLSMALLINT type, SQLHANDLE handle, const std::string& what)
{
    SQLCHAR state[6] = {};
    SQLCHAR message[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (SQL_SUCCEEDED(SQLGetDiagRec(type, handle, 1, state, &native, message, sizeof message, &length)))
        return what + ": " + reinterpret_cast<const char*>(message);
    return what;
}

// Frees the ODBC statement handle when it leaves scope, also when forEachOdbcRow throws midway.
struct OdbcStatement {
    SQLHSTMT handle = SQL_NULL_HSTMT;
    ~OdbcStatement()
    {
        if (handle != SQL_NULL_HSTMT)
            SQLFreeHandle(SQL_HANDLE_STMT, handle);
    }
};

// T_USER columns for SQLite and ODBC; the PostgreSQL list differs in its BIGSERIAL key and in
// Birthday being DATE, which text() turns into YYYY-MM-DD.
const char* const kUserColumns =
    "ID INTEGER PRIMARY KEY AUTOINCREMENT, UserLog TEXT, FirstName TEXT, LastName TEXT, PassWd TEXT, DeptID TEXT, "
    "Rights TEXT, Gender TEXT, JobTitle TEXT, EMail TEXT, Address TEXT, PostCode TEXT, HandSet TEXT, Phone TEXT, "
    "State TEXT, City TEXT, Disable INTEGER DEFAULT 0, Fax TEXT, Birthday TEXT, Remark TEXT";
const char* const kUserColumnsPg =
    "ID BIGSERIAL PRIMARY KEY, UserLog TEXT, FirstName TEXT, LastName TEXT, PassWd TEXT, DeptID TEXT, "
    "Rights TEXT, Gender TEXT, JobTitle TEXT, EMail TEXT, Address TEXT, PostCode TEXT, HandSet TEXT, Phone TEXT, "
    "State TEXT, City TEXT, Disable INTEGER DEFAULT 0, Fax TEXT, Birthday DATE, Remark TEXT";
// Shared by all backends; createTables() puts the backend's key column before them.
const char* const kMessageColumns =
    "SENDERID TEXT, SENDERNAME TEXT, RECEIVERID TEXT, RECEIVERNAME TEXT, MSGTYPE TEXT, SENDTIME TEXT, MSG TEXT, "
    "FILENAME TEXT, REGFILENAME TEXT, MultiChatID TEXT, MEMBERS TEXT";
} // namespace

Database::Database(std::unique_ptr<soci::session> sql, DatabaseBackend backend)
    : sql_(std::move(sql)), backend_(backend)
{
}

Database::~Database() = default;

// Any exception other than DatabaseError, from SOCI or from the schema steps, is rethrown as
// DatabaseError, so callers catch one type.
std::unique_ptr<Database> Database::open(const ServerSettings& settings)
{
    const DatabaseSettings& d = settings.database;
    try {
        std::unique_ptr<soci::session> sql;
        DatabaseBackend backend;
        // SQLite runs in WAL mode, so readers go on beside one writer, and synchronous FULL syncs
        // each commit; timeout=10 makes a locked database wait before the call fails.
        if (d.Driver == "sqlite3") {
            backend = DatabaseBackend::SQLite;
            sql = std::make_unique<soci::session>(*soci::factory_sqlite3(),
                                                  "db=\"" + settings.databaseName() + "\" timeout=10");
            *sql << "PRAGMA journal_mode=WAL";
            *sql << "PRAGMA synchronous=FULL";
        } else if (d.Driver == "postgresql") {
            backend = DatabaseBackend::PostgreSQL;
            // Only settings that are set are added; libpq's defaults apply to the rest.
            std::string conn = "dbname=" + quoteConnValue(settings.databaseName());
            if (!d.Host.empty())
                conn += " host=" + quoteConnValue(d.Host);
            if (!d.Port.empty())
                conn += " port=" + quoteConnValue(d.Port);
            if (!d.User.empty())
                conn += " user=" + quoteConnValue(d.User);
            if (!d.Password.empty())
                conn += " password=" + quoteConnValue(d.Password);
            sql = std::make_unique<soci::session>(*soci::factory_postgresql(), conn);
            *sql << "SET client_min_messages TO WARNING";
        } else if (d.Driver == "odbc") {
            backend = DatabaseBackend::ODBC;
            // The data source name comes first, then UID and PWD only when they are set.
            std::string conn = "DSN=" + d.DataSource + ";";
            if (!d.User.empty())
                conn += "UID=" + d.User + ";";
            if (!d.Password.empty())
                conn += "PWD=" + d.Password + ";";
            sql = std::make_unique<soci::session>(*soci::factory_odbc(), conn);
        } else {
            throw DatabaseError("unknown database driver \"" + d.Driver + "\" (sqlite3, postgresql or odbc)");
        }
        // new rather than make_unique, because the constructor is private.
        std::unique_ptr<Database> db(new Database(std::move(sql), backend));
        // The schema is brought up to date before the caller gets the object.
        db->ensureSchema();
        return db;
    } catch (const DatabaseError&) {
        throw;
    } catch (const std::exception& e) {
        throw DatabaseError(e.what());
    }
}

// Probes with a query that returns no rows; any failure counts as a missing table.
bool Database::tableExists(const std::string& table)
{
    try {
        int n = 0;
        *sql_ << "SELECT COUNT(*) FROM " + table + " WHERE 1=0", soci::into(n);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool Database::columnExists(const std::string& table, const std::string& column)
{
    try {
        // Selecting the column with WHERE 1=0 reads no rows; any failure, such as an unknown
        // column or table, gives false.
        soci::rowset<soci::row> rs = (sql_->prepare << "SELECT " + column + " FROM " + table + " WHERE 1=0");
        for (auto it = rs.begin(); it != rs.end(); ++it) {
        }
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void Database::createTables()
{
    // PostgreSQL gets BIGSERIAL keys and the others SQLite's AUTOINCREMENT form; a table that
    // exists is never altered here.
    const bool pg = backend_ == DatabaseBackend::PostgreSQL;
    const std::string key = pg ? "ID BIGSERIAL PRIMARY KEY" : "ID INTEGER PRIMARY KEY AUTOINCREMENT";
    if (!tableExists("T_GROUP"))
        *sql_ << "CREATE TABLE T_GROUP (" + key + ", GroupName TEXT, Rights TEXT)";
    if (!tableExists("T_USER"))
        *sql_ << std::string("CREATE TABLE T_USER (") + (pg ? kUserColumnsPg : kUserColumns) + ")";
    if (!tableExists("T_UNDELIVEMSG"))
        *sql_ << "CREATE TABLE T_UNDELIVEMSG (" + key + ", " + kMessageColumns + ")";
    if (!tableExists("T_META"))
        *sql_ << "CREATE TABLE T_META (NAME VARCHAR(64) PRIMARY KEY, VALUE TEXT)";
    // T_UNDELIVEBODY.ID is plain BIGINT because DatabaseWorker::admit() chooses body ids itself.
    if (!tableExists("T_UNDELIVEBODY"))
        *sql_ << "CREATE TABLE T_UNDELIVEBODY (ID BIGINT PRIMARY KEY, MEMBERS TEXT, MSG TEXT)";
    if (!tableExists("T_FILEACCESS"))
        *sql_ << "CREATE TABLE T_FILEACCESS (REGFILENAME VARCHAR(255), USERID VARCHAR(64), UPLOADER INTEGER, "
                 "BYTES BIGINT, UPLOADTIME BIGINT)";
}

void Database::ensureSchema()
{
    // Tables come first, because the column probes and MetaTable below need them.
    createTables();
    // A T_UNDELIVEMSG made elsewhere may lack ID. PostgreSQL adds a BIGSERIAL, which numbers the
    // existing rows too; the other backends address rows by rowid instead.
    if (!columnExists("T_UNDELIVEMSG", "ID")) {
        if (backend_ == DatabaseBackend::PostgreSQL)
            *sql_ << "ALTER TABLE T_UNDELIVEMSG ADD COLUMN ID BIGSERIAL";
        else
            undeliveredKey_ = "rowid";
    }
    // This runs at every open; once the column is there, the probe finds it and nothing changes.
    if (!columnExists("T_UNDELIVEMSG", "BODYID"))
        *sql_ << "ALTER TABLE T_UNDELIVEMSG ADD COLUMN BODYID BIGINT";
    const std::string versionText = MetaTable(*this).get("schema_version", "0");
    int version = 0;
    // Text that isn't a number leaves version at 0, so every upgrade step runs; e.g. "2" runs only
    // the steps for 3 and 4.
    std::sscanf(versionText.c_str(), "%d", &version);
    // A newer schema is refused rather than used.
    if (version > kSchemaVersion)
        throw DatabaseError("the database has schema version " + versionText + ", newer than this server's " +
                            std::to_string(kSchemaVersion));
    if (version < kSchemaVersion)
        upgrade(version);
    // PostgreSQL always uses OCTET_LENGTH and SQLite never does here; an ODBC driver is probed
    // once, at open.
    octetLength_ =
        backend_ == DatabaseBackend::PostgreSQL ||
        (backend_ == DatabaseBackend::ODBC && queryWorks("SELECT OCTET_LENGTH(SENDERID) FROM T_UNDELIVEMSG WHERE 1=0"));
    // Baseline for directoryMayHaveChanged(), so only changes made after opening move the marker.
    lastMarker_ = changeMarker();
}

void Database::upgrade(int from)
{
    // All steps and the new version commit together. If one throws, the soci::transaction rolls
    // back as it is destroyed and the stored version stays old, so the next open runs the steps
    // again.
    soci::transaction tr(*sql_);
    // Each step runs when the stored version is below its number; a database at version 2 runs
    // only steps 3 and 4.
    if (from < 1) {
        // Version 1: T_META with the schema version (a database made by other tools
        // starts at 0).
    }
    if (from < 2) {
        // Version 2: stored messages are looked up by the folded receiver id; PostgreSQL
        // counts directory changes for the in-memory directory.
        try {
            *sql_ << "CREATE INDEX IX_UNDELIVEMSG_RECEIVER ON T_UNDELIVEMSG (UPPER(RECEIVERID))";
        } catch (const std::exception&) {
            if (backend_ == DatabaseBackend::PostgreSQL)
                throw; // ODBC drivers may not know expression indexes; the lookup works without
        }
        // Inserts the counter row and adds a statement-level trigger on T_USER and T_GROUP. The
        // trigger raises change_counter after any write to those tables, including writes by other
        // programs, and changeMarker() reads that counter.
        if (backend_ == DatabaseBackend::PostgreSQL) {
            *sql_ << "INSERT INTO T_META (NAME, VALUE) VALUES ('change_counter', '0')";
            *sql_ << "CREATE OR REPLACE FUNCTION oskel_directory_changed() RETURNS trigger AS $$ BEGIN "
                     "UPDATE T_META SET VALUE = (VALUE::bigint + 1)::text WHERE NAME = 'change_counter'; "
                     "RETURN NULL; END $$ LANGUAGE plpgsql";
            for (const char* table : {"T_USER", "T_GROUP"})
                *sql_ << std::string("CREATE TRIGGER ") + table +
                             "_CHANGED AFTER INSERT OR UPDATE OR DELETE OR TRUNCATE ON " + table +
                             " FOR EACH STATEMENT EXECUTE FUNCTION oskel_directory_changed()";
        }
    }
    if (from < 3) {
        // Version 3: a group message's member list and text are stored once, in
        // T_UNDELIVEBODY, and each addressee's row refers to them by BODYID (its own MSG
        // and MEMBERS stay empty). Rows written before keep their texts and BODYID NULL.
        // (The table and the column are made before, outside this transaction: a probe
        // that fails would end a PostgreSQL transaction.)
        try {
            *sql_ << "CREATE INDEX IX_UNDELIVEMSG_BODY ON T_UNDELIVEMSG (BODYID)";
            // Pages of one addressee's rows in key order (SQLite's index holds the rowid).
            if (backend_ == DatabaseBackend::PostgreSQL)
                *sql_ << "CREATE INDEX IX_UNDELIVEMSG_RECEIVER_ID ON T_UNDELIVEMSG (UPPER(RECEIVERID), ID)";
        } catch (const std::exception&) {
            if (backend_ == DatabaseBackend::PostgreSQL)
                throw;
        }
    }
    if (from < 4) {
        // Version 4: T_FILEACCESS says who may download an uploaded file (made before,
        // with the other tables); its rows are found and deleted by file name.
        if (backend_ == DatabaseBackend::ODBC) {
            // ODBC gets a plain CREATE INDEX and ignores its failure; SQLite and PostgreSQL accept
            // IF NOT EXISTS, so an index that is already there is no error for them.
            try {
                *sql_ << "CREATE INDEX IX_FILEACCESS_NAME ON T_FILEACCESS (REGFILENAME)";
            } catch (const std::exception&) {
                // there already, or a driver without it: lookups work without
            }
        } else {
            *sql_ << "CREATE INDEX IF NOT EXISTS IX_FILEACCESS_NAME ON T_FILEACCESS (REGFILENAME)";
        }
    }
    // The version is written in the same transaction as the steps.
    MetaTable(*this).set("schema_version", std::to_string(kSchemaVersion));
    tr.commit();
}

// True when the query runs through forEachRow without an exception; its rows are discarded.
bool Database::queryWorks(const std::string& query)
{
    try {
        forEachRow(query, {}, [](const TextRow&) {});
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

std::string Database::byteLength(const std::string& column) const
{
    // E.g. byteLength("MSG") gives COALESCE(OCTET_LENGTH(MSG), 0) or COALESCE(LENGTH(CAST(MSG AS
    // BLOB)), 0). The cast matters on SQLite, where LENGTH counts characters for text but bytes
    // for a blob.
    if (octetLength_)
        return "COALESCE(OCTET_LENGTH(" + column + "), 0)";
    return "COALESCE(LENGTH(CAST(" + column + " AS BLOB)), 0)";
}

void Database::forEachRow(const std::string& query, const std::vector<std::string>& params,
                          const std::function<void(const TextRow&)>& each)
{
    // ODBC reads go through forEachOdbcRow and not through SOCI.
    if (backend_ == DatabaseBackend::ODBC) {
        forEachOdbcRow(query, params, each);
        return;
    }
    soci::details::prepare_temp_type prepared = (sql_->prepare << query);
    // Parameters bind by position, in the order of the placeholders, each to the caller's string,
    // which outlives the rowset.
    for (const auto& p : params)
        prepared, soci::use(p);
    soci::rowset<soci::row> rs(prepared);
    // One vector is reused and cleared for each row, so `each` must copy whatever it keeps.
    TextRow values;
    for (const auto& r : rs) {
        values.clear();
        for (std::size_t i = 0; i < r.size(); ++i)
            values.push_back(text(r, i));
        each(values);
    }
}

void Database::forEachOdbcRow(const std::string& query, const std::vector<std::string>& params,
                              const std::function<void(const TextRow&)>& each)
{
    // A static_cast: SOCI exports no typeinfo, and open() made this session with the ODBC factory.
    auto* backend = static_cast<soci::odbc_session_backend*>(sql_->get_backend());
    // The statement is allocated on the connection SOCI already opened, so it takes part in that
    // connection's transaction.
    OdbcStatement st;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, backend->hdbc_, &st.handle)))
        throw DatabaseError(odbcError(SQL_HANDLE_DBC, backend->hdbc_, "allocating a statement"));
    // Sized once, before binding: the driver keeps pointers to each length and to each parameter's
    // bytes until execution, so neither may move.
    std::vector<SQLLEN> lengths(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
        lengths[i] = static_cast<SQLLEN>(params[i].size());
        // The column size is at least 1, so an empty string does not declare a VARCHAR of size 0.
        const SQLRETURN rc = SQLBindParameter(st.handle, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR,
                                              SQL_VARCHAR, std::max<SQLULEN>(params[i].size(), 1), 0,
                                              const_cast<char*>(params[i].data()), lengths[i], &lengths[i]);
        if (!SQL_SUCCEEDED(rc))
            throw DatabaseError(odbcError(SQL_HANDLE_STMT, st.handle, "binding a parameter"));
    }
    // Parameters bind by position, so the i-th :name in the query takes params[i].
    std::string statement = odbcPlaceholders(query);
    if (!SQL_SUCCEEDED(SQLExecDirect(st.handle, reinterpret_cast<SQLCHAR*>(statement.data()), SQL_NTS)))
        throw DatabaseError(odbcError(SQL_HANDLE_STMT, st.handle, query));
    SQLSMALLINT columns = 0;
    SQLNumResultCols(st.handle, &columns);
    // One string per result column, reused for every row.
    TextRow values(static_cast<std::size_t>(columns));
    char buffer[4096];
    for (;;) {
        SQLRETURN rc = SQLFetch(st.handle);
        if (rc == SQL_NO_DATA)
            break;
        if (!SQL_SUCCEEDED(rc))
            throw DatabaseError(odbcError(SQL_HANDLE_STMT, st.handle, query));
        for (SQLSMALLINT c = 0; c < columns; ++c) {
            std::string& value = values[static_cast<std::size_t>(c)];
            value.clear();
            // Each call hands over the next piece; SQL_SUCCESS comes with the last one.
            for (;;) {
                SQLLEN length = 0;
                rc =
                    SQLGetData(st.handle, static_cast<SQLUSMALLINT>(c + 1), SQL_C_CHAR, buffer, sizeof buffer, &length);
                // NULL leaves the cleared value empty, as text() does on the SOCI path.
                if (rc == SQL_NO_DATA || length == SQL_NULL_DATA)
                    break;
                if (!SQL_SUCCEEDED(rc))
                    throw DatabaseError(odbcError(SQL_HANDLE_STMT, st.handle, query));
                // A cut piece fills the buffer but for its NUL.
                const bool cut = length == SQL_NO_TOTAL || length >= static_cast<SQLLEN>(sizeof buffer);
                // E.g. a 10,000-byte text: the first call reports 10,000 and yields 4,095 bytes,
                // the second reports 5,905 and yields 4,095, and the third reports 1,810 with
                // SQL_SUCCESS, so 10,000 bytes are appended in all.
                value.append(buffer, cut ? sizeof buffer - 1 : static_cast<std::size_t>(length));
                if (rc == SQL_SUCCESS)
                    break;
            }
        }
        each(values);
    }
}

// A number that changes when the directory tables may have changed. SQLite's data_version moves
// when another connection commits, not on this connection's own writes, which
// markDirectoryChanged() covers. PostgreSQL reads the trigger-kept counter (0 when the row is
// missing), and ODBC has no marker.
long long Database::changeMarker()
{
    switch (backend_) {
    case DatabaseBackend::SQLite: {
        long long v = 0;
        *sql_ << "PRAGMA data_version", soci::into(v);
        return v;
    }
    case DatabaseBackend::PostgreSQL: {
        const std::string v = MetaTable(*this).get("change_counter", "0");
        return std::atoll(v.c_str());
    }
    case DatabaseBackend::ODBC:
        return 0;
    }
    return 0;
}

// Joins three sources: our own writes (ownChange_ starts true, so the first call reports a
// change), the throttled stale flag, and the backend's marker. E.g. with stale_ set at 0.4 s and
// the last report at 0, a call at 0.5 s keeps stale_ set, and a call at 1.0 s reports it.
bool Database::directoryMayHaveChanged()
{
    bool changed = ownChange_;
    ownChange_ = false;
    if (stale_) {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastStaleReport_ >= std::chrono::seconds(1)) {
            lastStaleReport_ = now;
            stale_ = false;
            changed = true;
        }
    }
    // With no marker over ODBC, a change is assumed once a second, so callers reload at most that
    // often.
    if (backend_ == DatabaseBackend::ODBC) {
        const auto now = std::chrono::steady_clock::now();
        if (now - lastOdbcCheck_ >= std::chrono::seconds(1)) {
            lastOdbcCheck_ = now;
            changed = true;
        }
        return changed;
    }
    const long long marker = changeMarker();
    if (marker != lastMarker_) {
        lastMarker_ = marker;
        changed = true;
    }
    return changed;
}

std::string Database::text(const soci::row& row, std::size_t column)
{
    // NULL and blob columns come out as empty text, the same as an empty string.
    if (row.get_indicator(column) == soci::i_null)
        return {};
    switch (row.get_properties(column).get_data_type()) {
    case soci::dt_string:
    case soci::dt_xml:
        return row.get<std::string>(column);
    case soci::dt_integer:
        return std::to_string(row.get<int>(column));
    case soci::dt_long_long:
        return std::to_string(row.get<long long>(column));
    case soci::dt_unsigned_long_long:
        return std::to_string(row.get<unsigned long long>(column));
    case soci::dt_double: {
        const double v = row.get<double>(column);
        // Whole doubles lose their fraction, e.g. 3.0 gives "3"; other values get std::to_string's
        // six decimals, e.g. 2.5 gives "2.500000".
        if (v == static_cast<double>(static_cast<long long>(v)))
            return std::to_string(static_cast<long long>(v));
        return std::to_string(v);
    }
    // Only the date is kept; any time of day is dropped.
    case soci::dt_date: {
        const std::tm t = row.get<std::tm>(column);
        char buf[32];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
        return buf;
    }
    case soci::dt_blob:
        return {};
    }
    return {};
}

long long Database::integer(const soci::row& row, std::size_t column, long long fallback)
{
    return integer(text(row, column), fallback);
}

long long Database::integer(const std::string& t, long long fallback)
{
    char* end = nullptr;
    const long long v = std::strtoll(t.c_str(), &end, 10);
    // Leading digits decide: "42" and "42abc" give 42, while "" or "abc" parse nothing and give
    // the fallback.
    return (end && end != t.c_str()) ? v : fallback;
}

} // namespace oskel::server

namespace oskel::server {

WriteTransaction::WriteTransaction(Database& db) : db_(db)
{
    switch (db_.backend()) {
    case DatabaseBackend::SQLite:
        // SQLite's transaction is driven by plain SQL, so commit() and the destructor end it the
        // same way.
        db_.sql() << "BEGIN IMMEDIATE";
        break;
    case DatabaseBackend::PostgreSQL:
        db_.sql().begin();
        // SHARE ROW EXCLUSIVE conflicts with itself and with row writes, so two WriteTransactions
        // wait for each other while plain reads of these tables go on.
        db_.sql() << "LOCK TABLE T_GROUP, T_USER IN SHARE ROW EXCLUSIVE MODE";
        break;
    case DatabaseBackend::ODBC:
        db_.sql().begin();
        break;
    }
}

WriteTransaction::~WriteTransaction()
{
    // Nothing to undo after commit().
    if (!open_)
        return;
    try {
        if (db_.backend() == DatabaseBackend::SQLite)
            db_.sql() << "ROLLBACK";
        else
            db_.sql().rollback();
    } catch (const std::exception&) {
        // The connection is gone; the database dropped the transaction with it.
    }
}

void WriteTransaction::commit()
{
    if (db_.backend() == DatabaseBackend::SQLite)
        db_.sql() << "COMMIT";
    else
        db_.sql().commit();
    // open_ is cleared only after the commit returns; if the commit throws, the destructor still
    // rolls back.
    open_ = false;
}

} // namespace oskel::server
