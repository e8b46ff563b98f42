/*
 * Reads and writes the key/value rows of T_INI with prepared queries on the client database
 * connection, matching on NAME and, for per-user rows, on USERID. A read that finds no row inserts
 * one with the default. A read that finds only blank content overwrites it with the default. A
 * per-user read also deletes the duplicate rows of that user and key, so reads and writes keep
 * agreeing on the row with the lowest rowid.
 */
#include "client/session/SettingsStore.h"

#include <QSqlQuery>
#include <QVariant>

#include "client/session/ClientDatabase.h"

namespace oskel::client {

namespace {
// An empty user id is bound as a null string, so machine-wide rows are stored with USERID NULL and
// not with an empty string.
QVariant userValue(const QString& userId)
{
    return userId.isEmpty() ? QVariant(QMetaType::fromType<QString>()) : QVariant(userId);
}
} // namespace

QString SettingsStore::GetSetting(const QString& userId, const QString& key, const QString& defaultValue)
{
    QSqlDatabase d = database_.db();
    QSqlQuery q(d);
    // A global read filters on NAME alone, so it can return the row of any user that has that key,
    // as long as that row has the lowest rowid.
    if (userId.isEmpty()) {
        q.prepare(QStringLiteral("SELECT rowid, CONTENT FROM T_INI WHERE NAME = ? ORDER BY rowid"));
        q.addBindValue(key);
    } else {
        q.prepare(QStringLiteral("SELECT rowid, CONTENT FROM T_INI WHERE USERID = ? AND NAME = ? ORDER BY rowid"));
        q.addBindValue(userId);
        q.addBindValue(key);
    }
    q.exec();
    // When no row exists, one is inserted that holds the default, and the default is returned; the
    // next read then finds that row.
    if (!q.next()) {
        QSqlQuery ins(d);
        ins.prepare(QStringLiteral("INSERT INTO T_INI (USERID, NAME, CONTENT) VALUES (?, ?, ?)"));
        ins.addBindValue(userValue(userId));
        ins.addBindValue(key);
        ins.addBindValue(defaultValue);
        ins.exec();
        return defaultValue;
    }
    // The row with the lowest rowid wins. finish() releases the result set before the delete and
    // update statements run on the same connection.
    const qlonglong first = q.value(0).toLongLong();
    QString content = q.value(1).toString();
    q.finish();
    // Only per-user reads remove duplicates. For example, rows 4 and 9 for the same user and key
    // leave only row 4.
    if (!userId.isEmpty()) {
        QSqlQuery del(d);
        del.prepare(QStringLiteral("DELETE FROM T_INI WHERE USERID = ? AND NAME = ? AND rowid <> ?"));
        del.addBindValue(userId);
        del.addBindValue(key);
        del.addBindValue(first);
        del.exec();
    }
    // Content made only of whitespace counts as blank: "  " is replaced by the default in the row
    // and returned as the default.
    if (content.trimmed().isEmpty()) {
        QSqlQuery upd(d);
        upd.prepare(QStringLiteral("UPDATE T_INI SET CONTENT = ? WHERE rowid = ?"));
        upd.addBindValue(defaultValue);
        upd.addBindValue(first);
        upd.exec();
        content = defaultValue;
    }
    return content;
}

void SettingsStore::SetSetting(const QString& userId, const QString& key, const QString& value)
{
    QSqlDatabase d = database_.db();
    QSqlQuery q(d);
    if (userId.isEmpty()) {
        // ORDER BY rowid LIMIT 1 picks the same row that GetSetting reads, so a write lands where
        // the next read will look.
        q.prepare(QStringLiteral("SELECT rowid FROM T_INI WHERE NAME = ? ORDER BY rowid LIMIT 1"));
        q.addBindValue(key);
    } else {
        q.prepare(QStringLiteral("SELECT rowid FROM T_INI WHERE USERID = ? AND NAME = ? ORDER BY rowid LIMIT 1"));
        q.addBindValue(userId);
        q.addBindValue(key);
    }
    q.exec();
    QSqlQuery w(d);
    if (q.next()) {
        const qlonglong row = q.value(0).toLongLong();
        q.finish();
        w.prepare(QStringLiteral("UPDATE T_INI SET CONTENT = ? WHERE rowid = ?"));
        w.addBindValue(value);
        w.addBindValue(row);
    } else {
        q.finish();
        w.prepare(QStringLiteral("INSERT INTO T_INI (USERID, NAME, CONTENT) VALUES (?, ?, ?)"));
        w.addBindValue(userValue(userId));
        w.addBindValue(key);
        w.addBindValue(value);
    }
    w.exec();
}

} // namespace oskel::client
