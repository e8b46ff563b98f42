// The settings store and the local database.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QVariant>

#include "ClientHarness.h"
#include "client/session/ClientDatabase.h"
#include "client/session/IncomingFolder.h"
#include "client/session/SettingsStore.h"

namespace oskel::test {
namespace {

using client::ClientDatabase;
using client::SettingsStore;

// user is a QVariant, so a global row's NULL USERID stays distinct from any string.
struct Row {
    QVariant user;
    QString name;
    QString content;
};

// Returns every T_INI row in SQLite rowid order, which is the order of insertion here.
std::vector<Row> rows(ClientDatabase& db)
{
    std::vector<Row> out;
    QSqlQuery q(db.db());
    q.exec(QStringLiteral("SELECT USERID, NAME, CONTENT FROM T_INI ORDER BY rowid"));
    while (q.next())
        out.push_back({q.value(0), q.value(1).toString(), q.value(2).toString()});
    return out;
}

// Writes rows around SettingsStore so tests can set up blank values and duplicate keys.
void insert(ClientDatabase& db, const QVariant& user, const QString& name, const QString& content)
{
    QSqlQuery q(db.db());
    q.prepare(QStringLiteral("INSERT INTO T_INI (USERID, NAME, CONTENT) VALUES (?, ?, ?)"));
    q.addBindValue(user);
    q.addBindValue(name);
    q.addBindValue(content);
    ASSERT_TRUE(q.exec());
}

class SettingsTest : public ::testing::Test {
protected:
    TempDir dir;
    ClientDatabase db{QString::fromStdString((dir.path() / "client.db").string())};
    SettingsStore settings{db};
    const QVariant global{QMetaType::fromType<QString>()};
};

TEST_F(SettingsTest, first_read_writes_the_default_per_user_and_global)
{
    ASSERT_TRUE(db.isOpen()) << db.error().toStdString();
    // Reading a missing key inserts its default: one row for anna, then one global row with a NULL
    // user.
    EXPECT_EQ(settings.GetSetting("anna", "POPMSG", "1"), "1");
    EXPECT_EQ(settings.GetSetting({}, "SERVER", ""), "");
    const auto r = rows(db);
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].user.toString(), "anna");
    EXPECT_EQ(r[0].name, "POPMSG");
    EXPECT_EQ(r[0].content, "1");
    EXPECT_TRUE(r[1].user.isNull()) << "a global row has no user id";
    EXPECT_EQ(r[1].name, "SERVER");
}

TEST_F(SettingsTest, reads_follow_the_rules_for_blank_surplus_and_global_rows)
{
    // Sets up a blank LEAVEMIN, two anna NOTILOGIN rows (0 then 1), one for bob, and NOTILOGOUT
    // for bob (0) before carl (1).
    insert(db, "anna", "LEAVEMIN", "  ");
    insert(db, "anna", "NOTILOGIN", "0");
    insert(db, "anna", "NOTILOGIN", "1");
    insert(db, "bob", "NOTILOGIN", "1");
    insert(db, "bob", "NOTILOGOUT", "0");
    insert(db, "carl", "NOTILOGOUT", "1");

    // A blank value is repaired with the default and stays repaired.
    EXPECT_EQ(settings.GetSetting("anna", "LEAVEMIN", "5"), "5");
    // The second read's default of 7 is ignored, because the first read stored 5 over the blank.
    EXPECT_EQ(settings.GetSetting("anna", "LEAVEMIN", "7"), "5");
    // A global read takes the first row of the key whatever its user, and deletes nothing.
    EXPECT_EQ(settings.GetSetting({}, "NOTILOGOUT", "1"), "0");
    EXPECT_EQ(settings.GetSetting({}, "NOTILOGIN", "1"), "0");
    EXPECT_EQ(rows(db).size(), 6u);
    // A per-user read keeps the first row of that user and removes the others of his only.
    EXPECT_EQ(settings.GetSetting("anna", "NOTILOGIN", "1"), "0");
    int annaRows = 0;
    int bobRows = 0;
    for (const auto& r : rows(db)) {
        annaRows += r.user == QVariant("anna") && r.name == "NOTILOGIN";
        bobRows += r.user == QVariant("bob") && r.name == "NOTILOGIN";
    }
    EXPECT_EQ(annaRows, 1);
    EXPECT_EQ(bobRows, 1);
}

TEST_F(SettingsTest, set_updates_the_first_matching_row_or_adds_one)
{
    // anna's second set changes her row in place from 1 to 0, and the global PORT row is likewise
    // updated, leaving three rows.
    settings.SetSetting("anna", "TOPWIN", "1");
    settings.SetSetting("bob", "TOPWIN", "0");
    settings.SetSetting("anna", "TOPWIN", "0");
    settings.SetSetting({}, "PORT", "7412");
    settings.SetSetting({}, "PORT", "7500");
    const auto r = rows(db);
    ASSERT_EQ(r.size(), 3u);
    EXPECT_EQ(r[0].content, "0");
    EXPECT_EQ(r[1].user.toString(), "bob");
    EXPECT_TRUE(r[2].user.isNull());
    EXPECT_EQ(r[2].content, "7500");
    // Names are compared exactly.
    settings.SetSetting("anna", "topwin", "1");
    EXPECT_EQ(rows(db).size(), 4u);
}

TEST_F(SettingsTest, values_and_ids_with_apostrophes_are_stored_as_they_are)
{
    // Values with apostrophes come back unchanged. An id holding SQL text is read as an ordinary
    // id and only adds its default row, so the table survives with two rows.
    settings.SetSetting("o'brien", "RevDic", "/home/o'brien/Incoming Files");
    EXPECT_EQ(settings.GetSetting("o'brien", "RevDic", "x"), "/home/o'brien/Incoming Files");
    EXPECT_EQ(settings.GetSetting("o'brien'); DROP TABLE T_INI; --", "POPMSG", "1"), "1");
    EXPECT_EQ(rows(db).size(), 2u);
}

TEST_F(SettingsTest, received_files_go_to_incoming_files_in_the_users_download_folder_made_on_first_use)
{
    client::SignInState state;
    state.LoginID = "anna";
    client::UserSettings anna(settings, state);
    // The default path lies under HOME, ends in "/Incoming Files" and is outside the application
    // folder. It is removed first, so ensure has to create it and then record it as RevDic.
    const QString home = QDir(qEnvironmentVariable("HOME")).absolutePath();
    const QString folder = client::IncomingFolder::defaultPath();
    EXPECT_TRUE(folder.startsWith(home + "/")) << folder.toStdString();
    EXPECT_TRUE(folder.endsWith("/Incoming Files"));
    EXPECT_FALSE(folder.startsWith(QCoreApplication::applicationDirPath()));
    QDir(folder).removeRecursively();

    EXPECT_EQ(client::IncomingFolder::ensure(anna), folder);
    EXPECT_TRUE(QDir(folder).exists());
    EXPECT_EQ(settings.GetSetting("anna", "RevDic", "x"), folder);

    // A folder of the user's choice is kept; one that cannot be made gives none.
    const QString blocker = QString::fromStdString((dir.path() / "a-file").string());
    // A regular file stands where a folder would go, so a path inside it cannot be created: ensure
    // returns "" and leaves the chosen setting as it was.
    QFile f(blocker);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    anna.setValue("RevDic", blocker + "/inside");
    EXPECT_EQ(client::IncomingFolder::ensure(anna), "");
    EXPECT_EQ(settings.GetSetting("anna", "RevDic", "x"), blocker + "/inside");
}

TEST_F(SettingsTest, nothing_is_cached_between_connections)
{
    // A second connection to the same file: its write shows up in the first store's next read.
    ClientDatabase other(db.path());
    SettingsStore otherSettings(other);
    EXPECT_EQ(settings.GetSetting("anna", "AUTOLOG", "0"), "0");
    otherSettings.SetSetting("anna", "AUTOLOG", "1");
    EXPECT_EQ(settings.GetSetting("anna", "AUTOLOG", "0"), "1");
}

TEST(ClientDatabaseTest, an_existing_database_with_the_tables_is_used_and_brought_up_to_the_schema)
{
    TempDir dir;
    const QString path = QString::fromStdString((dir.path() / "client.db").string());
    {
        // Builds the old tables through a separately named Qt connection, closed at the end of the
        // block.
        QSqlDatabase d = QSqlDatabase::addDatabase("QSQLITE", "made-by-another-tool");
        d.setDatabaseName(path);
        ASSERT_TRUE(d.open());
        QSqlQuery q(d);
        ASSERT_TRUE(q.exec("CREATE TABLE T_INI (USERID VARCHAR(20), NAME VARCHAR(50), CONTENT VARCHAR(255))"));
        ASSERT_TRUE(q.exec("CREATE TABLE T_CONTACT (USERID TEXT, CONTACTSTYLE TEXT, CONTACT TEXT, CONTACTTIME TEXT)"));
        ASSERT_TRUE(
            q.exec("CREATE TABLE T_MSGREC (ID INTEGER PRIMARY KEY, SENDERID TEXT, SENDERNAME TEXT, "
                   "RECEIVERID TEXT, RECEIVERNAME TEXT, MSG TEXT, RECORDERID TEXT, SENDTIME TEXT, OFFLINE INT)"));
        ASSERT_TRUE(q.exec("INSERT INTO T_INI VALUES ('anna', 'POPMSG', '0')"));
        ASSERT_TRUE(q.exec("INSERT INTO T_MSGREC (SENDERID, MSG, RECORDERID) VALUES ('bob', 'old', 'anna')"));
        d.close();
    }
    // Removed after the block, once the QSqlDatabase handle d is destroyed, because Qt warns when
    // a connection is removed while still in use.
    QSqlDatabase::removeDatabase("made-by-another-tool");
    ClientDatabase db(path);
    ASSERT_TRUE(db.isOpen()) << db.error().toStdString();
    SettingsStore settings(db);
    EXPECT_EQ(settings.GetSetting("anna", "POPMSG", "1"), "0");
    QSqlQuery q(db.db());
    // Opening must record the current schema version in T_META, add MSGFONT as NULL for the old
    // row, and keep the existing POPMSG value.
    ASSERT_TRUE(q.exec("SELECT VALUE FROM T_META WHERE NAME = 'schema_version'"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toInt(), ClientDatabase::schemaVersion());
    // The old row is there, without a font; opening again changes nothing.
    ASSERT_TRUE(q.exec("SELECT MSG, MSGFONT FROM T_MSGREC"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.value(0).toString(), "old");
    EXPECT_TRUE(q.value(1).isNull());
    ClientDatabase again(path);
    EXPECT_TRUE(again.isOpen()) << again.error().toStdString();
}

TEST(ClientDatabaseTest, a_database_that_cannot_be_opened_ends_the_start_with_the_error_box)
{
    // Making a directory at the database path means the file cannot be opened, so start-up ends
    // with exactly one error box.
    ClientUnderTest c([](client::SessionOptions& o) {
        // A folder where the file should be.
        std::filesystem::create_directories(o.databasePath.toStdString());
    });
    ASSERT_EQ(c.boxes.size(), 1u);
    EXPECT_EQ(c.boxes[0].kind, client::UserNotices::BoxKind::Error);
    EXPECT_EQ(c.boxes[0].text, "A critical error occurred. Please reinstall the application.");
}

} // namespace
} // namespace oskel::test
