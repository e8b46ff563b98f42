#pragma once

#include <QSqlDatabase>
#include <QString>

namespace oskel::client {

// The local database client.db: settings (T_INI), contacts (T_CONTACT), message history
// (T_MSGREC) and the schema version (T_META). One QSQLITE connection per instance, on
// the thread that created it; several clients of one account may share the file (WAL,
// busy time-out). A database that already holds the tables is used as it is.
class ClientDatabase {
public:
    // Opens or creates the file; isOpen() tells whether that worked.
    explicit ClientDatabase(const QString& path);
    ~ClientDatabase();
    ClientDatabase(const ClientDatabase&) = delete;
    ClientDatabase& operator=(const ClientDatabase&) = delete;

    bool isOpen() const { return open_; }
    // The schema this program writes; older files are brought up to it when opened.
    static int schemaVersion();
    const QString& error() const { return error_; }
    const QString& path() const { return path_; }
    QSqlDatabase db() const;

    // $XDG_DATA_HOME/Oskel/OskelClient/client.db
    static QString defaultPath();

    // One transaction for everything done while the outermost object lives. Nested
    // objects join it. Commits on destruction unless rollback() was called.
    class Transaction {
    public:
        explicit Transaction(ClientDatabase& database);
        ~Transaction();
        Transaction(const Transaction&) = delete;
        Transaction& operator=(const Transaction&) = delete;
        void rollback() { rollback_ = true; }

    private:
        ClientDatabase& database_;
        bool rollback_ = false;
    };

private:
    bool createSchema();

    QString path_;
    QString connection_;
    QString error_;
    bool open_ = false;
    int depth_ = 0;
    bool failed_ = false;
};

} // namespace oskel::client
