/*
 * Opens a QSQLITE connection of its own to the client database file, creates any missing tables
 * and brings the schema up to kSchemaVersion one step at a time, keeping the reached version in
 * T_META. isOpen() reports whether both the opening and createSchema() succeeded, and error_ holds
 * the reason when not. Transaction objects share the instance's depth_ and failed_, so nested
 * scopes join the outermost database transaction, which the outermost destructor commits or rolls
 * back.
 */
#include "client/session/ClientDatabase.h"

#include <iterator>

#include <QAtomicInteger>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>

namespace oskel::client {

Q_LOGGING_CATEGORY(lcDatabase, "oskel.client.database")

namespace {
// Numbers the connection names, because Qt registers connections process-wide by name; each
// instance needs its own name so it does not take over another instance's connection.
QAtomicInteger<int> connectionCounter;

// Version 1 is the first schema; each later version is one step from the one before.
constexpr int kSchemaVersion = 2;
// kSteps[v - 1] brings a file from version v to v + 1. The static_assert below keeps the list one
// shorter than kSchemaVersion, so a new version without its step does not compile.
const char* const kSteps[] = {
    // 2: the font of each history row, so the history shows a message as it was written.
    "ALTER TABLE T_MSGREC ADD COLUMN MSGFONT TEXT",
};
static_assert(std::size(kSteps) == kSchemaVersion - 1);
} // namespace

ClientDatabase::ClientDatabase(const QString& path) : path_(path)
{
    connection_ = QStringLiteral("oskel-client-%1").arg(connectionCounter.fetchAndAddRelaxed(1));
    // SQLite creates the file but not missing directories, so the parent path is made first.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection_);
    d.setDatabaseName(path);
    // Another connection holding a lock on the same file is waited for up to 5000 ms before a
    // statement fails.
    d.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!d.open()) {
        error_ = d.lastError().text();
        return;
    }
    // The history and a remembered password live here: the owner alone may read it.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QSqlQuery q(d);
    q.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    q.exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    open_ = createSchema();
}

ClientDatabase::~ClientDatabase()
{
    {
        // The handle lives in its own scope so it is gone before removeDatabase(), which expects
        // no QSqlDatabase copies of the connection to remain.
        QSqlDatabase d = QSqlDatabase::database(connection_, false);
        if (d.isOpen())
            d.close();
    }
    QSqlDatabase::removeDatabase(connection_);
}

QSqlDatabase ClientDatabase::db() const
{
    return QSqlDatabase::database(connection_, false);
}

QString ClientDatabase::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Oskel/OskelClient/client.db");
}

bool ClientDatabase::createSchema()
{
    QSqlDatabase d = db();
    const QStringList tables = d.tables();
    QSqlQuery q(d);
    const auto run = [&](const QString& sql) {
        if (q.exec(sql))
            return true;
        error_ = q.lastError().text();
        return false;
    };
    // Tables are created only when missing, so an existing file keeps its data. T_MSGREC is
    // created in its version-1 form and gets MSGFONT from the upgrade steps, like an older file.
    if (!tables.contains(QStringLiteral("T_INI")) &&
        !run(QStringLiteral("CREATE TABLE T_INI (USERID TEXT, NAME TEXT, CONTENT TEXT)")))
        return false;
    if (!tables.contains(QStringLiteral("T_CONTACT")) &&
        !run(QStringLiteral("CREATE TABLE T_CONTACT (USERID TEXT, CONTACTSTYLE TEXT, CONTACT TEXT, CONTACTTIME TEXT)")))
        return false;
    if (!tables.contains(QStringLiteral("T_MSGREC")) &&
        !run(QStringLiteral("CREATE TABLE T_MSGREC (ID INTEGER PRIMARY KEY, SENDERID TEXT, SENDERNAME TEXT, "
                            "RECEIVERID TEXT, RECEIVERNAME TEXT, MSG TEXT, RECORDERID TEXT, SENDTIME TEXT, "
                            "OFFLINE INTEGER)")))
        return false;
    // A file without T_META counts as version 1, even when the other tables were already there.
    if (!tables.contains(QStringLiteral("T_META")) &&
        (!run(QStringLiteral("CREATE TABLE T_META (NAME TEXT PRIMARY KEY, VALUE TEXT)")) ||
         !run(QStringLiteral("INSERT INTO T_META (NAME, VALUE) VALUES ('schema_version', '1')"))))
        return false;
    if (!run(QStringLiteral("SELECT VALUE FROM T_META WHERE NAME = 'schema_version'")) || !q.next()) {
        error_ = QStringLiteral("no schema version");
        return false;
    }
    // Example: a version-1 file runs kSteps[0], which adds MSGFONT, and stores '2'; a version-2
    // file skips the loop. A failing step rolls back, leaves the last completed version in place
    // and makes open_ false.
    const int version = q.value(0).toInt();
    if (version > kSchemaVersion) {
        // Written by a newer program: used as it is, the columns we know are still there.
        qCWarning(lcDatabase) << "schema version" << version << "is newer than" << kSchemaVersion;
        return true;
    }
    // Each step and its version number in one transaction: a step is done entirely or not.
    for (int v = version; v < kSchemaVersion; ++v) {
        d.transaction();
        const bool ok = run(QString::fromLatin1(kSteps[v - 1])) &&
                        run(QStringLiteral("UPDATE T_META SET VALUE = '%1' WHERE NAME = 'schema_version'").arg(v + 1));
        if (!ok) {
            d.rollback();
            return false;
        }
        d.commit();
    }
    return true;
}

int ClientDatabase::schemaVersion()
{
    return kSchemaVersion;
}

ClientDatabase::Transaction::Transaction(ClientDatabase& database) : database_(database)
{
    // Only the outermost object begins the database transaction and clears a failed_ left over
    // from an earlier one.
    if (database_.depth_++ == 0) {
        database_.failed_ = false;
        if (!database_.db().transaction())
            qCWarning(lcDatabase) << "no transaction:" << database_.db().lastError().text();
    }
}

ClientDatabase::Transaction::~Transaction()
{
    // A rollback() in any nested object fails the whole transaction. Example: an inner object
    // calls rollback(); its destructor sets failed_ and returns at depth 1, and the outer
    // destructor at depth 0 rolls back everything.
    if (rollback_)
        database_.failed_ = true;
    if (--database_.depth_ > 0)
        return;
    QSqlDatabase d = database_.db();
    if (database_.failed_)
        d.rollback();
    else if (!d.commit())
        qCWarning(lcDatabase) << "commit failed:" << d.lastError().text();
}

} // namespace oskel::client
