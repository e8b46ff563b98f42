// Administration of departments and users against SQLite, apart from any window.

#include <gtest/gtest.h>

#include <soci/soci.h>

#include "ServerHarness.h"
#include "server/accounts/DirectoryAdmin.h"
#include "server/accounts/PasswordHasher.h"
#include "server/store/OfflineStore.h"

using namespace oskel::server;

namespace {

class Admin : public ::testing::Test {
protected:
    // The constructor body runs only after every member is built, so dir_ already holds its
    // temporary folder when that path goes into settings_.baseDir, and hasher_ exists before
    // admin_ is made from *db_ and hasher_.
    Admin()
    {
        settings_.baseDir = dir_.path();
        db_ = Database::open(settings_);
        admin_ = std::make_unique<DirectoryAdmin>(*db_, hasher_);
    }

    // Department 0 leaves DeptID empty, meaning no department. The password goes into both fields
    // so the matching check passes. The returned value is what the tests later use as the user's
    // ID, in ID fields and in deleteUser.
    std::int64_t addUser(const std::string& id, std::int64_t dept, const std::string& rights,
                         const std::string& password = "pw")
    {
        DirectoryAdmin::UserEdit e;
        e.user.UserLog = id;
        e.user.FirstName = id;
        e.user.DeptID = dept ? std::to_string(dept) : "";
        e.user.Rights = rights;
        e.password = e.passwordAgain = password;
        return admin_->saveUser(e);
    }
    // The snapshot is kept in dir_snapshot_ because the returned reference points into it. The
    // next call replaces the snapshot, so read each result before calling again.
    const DirectoryUser& user(const std::string& id)
    {
        dir_snapshot_ = admin_->directory();
        const DirectoryUser* u = dir_snapshot_->findUser(id);
        EXPECT_NE(u, nullptr) << id;
        return *u;
    }
    // Each call takes a fresh directory(), so it sees every save made before it.
    bool hasUser(const std::string& id) { return admin_->directory()->findUser(id) != nullptr; }
    std::size_t departments() { return admin_->directory()->departments().size(); }
    // Makes every DELETE on T_GROUP fail, as a refusing database would.
    void refuseGroupDeletes()
    {
        // A SQLite trigger: RAISE(ABORT) makes every DELETE on T_GROUP fail, so a department
        // deletion must roll back all its other writes too.
        db_->sql() << "CREATE TRIGGER refuse BEFORE DELETE ON T_GROUP BEGIN SELECT RAISE(ABORT, 'refused'); END";
    }

    // One group message to alice and bob, one to alice and carol (bodies 1 and 2).
    void storeGroupMessages()
    {
        // One row is reused for all four. Sender and type stay the same, and each push_back copies
        // it with only the receiver and body changed.
        StoredMessage row;
        row.SENDERID = "dave";
        row.MSGTYPE = "MULTIMSG";
        std::vector<StoredMessage> rows;
        // "ALICE" and "alice" are the same user in two letter cases. storedFor folds them into one
        // entry.
        for (auto [to, body] : {std::pair{"ALICE", 1}, {"bob", 1}, {"alice", 2}, {"carol", 2}}) {
            row.RECEIVERID = to;
            row.BODYID = body;
            rows.push_back(row);
        }
        // Each row's BODYID matches the first value of one of the two bodies, so a body stays
        // referenced while any of its rows remain.
        OfflineStore(*db_).insert({{1, "alice\r\nbob\r\n", "one"}, {2, "alice\r\ncarol\r\n", "two"}}, rows);
    }
    // The addressees of the stored rows, folded, each once, sorted.
    std::vector<std::string> storedFor()
    {
        std::vector<std::string> out;
        // DISTINCT LOWER with ORDER BY 1 makes the result independent of letter case and row
        // order. For example, the rows ALICE, bob, alice, carol give alice, bob, carol.
        db_->forEachRow("SELECT DISTINCT LOWER(RECEIVERID) FROM T_UNDELIVEMSG ORDER BY 1", {},
                        [&out](const Database::TextRow& r) { out.push_back(r[0]); });
        return out;
    }

    oskel::test::TempDir dir_;
    ServerSettings settings_;
    std::unique_ptr<Database> db_;
    PasswordHasher hasher_;
    std::unique_ptr<DirectoryAdmin> admin_;
    DirectoryPtr dir_snapshot_;
};

TEST_F(Admin, saving_a_department_copies_its_rights_to_its_users_only)
{
    // ID 0 asks for a new department; the call returns its new ID.
    const auto sales = admin_->saveDepartment(0, "Sales", DirectoryAdmin::kNewDepartmentRights);
    const auto support = admin_->saveDepartment(0, "Support", DirectoryAdmin::kNewDepartmentRights);
    EXPECT_EQ(admin_->directory()->departments().front().Rights, "111111111");
    addUser("alice", sales, "11111111");
    addUser("bob", sales, "00000001");
    addUser("carol", support, "11111111");
    addUser("dave", 0, "11111111");

    // Only the first and the third right checked, and a new name.
    admin_->saveDepartment(sales, "Sales and Marketing", "10100000");
    // Only the users of sales (alice and bob) take the new rights. carol in Support and dave with
    // no department keep "11111111".
    EXPECT_EQ(user("alice").Rights, "10100000");
    EXPECT_EQ(user("bob").Rights, "10100000");
    EXPECT_EQ(user("carol").Rights, "11111111");
    EXPECT_EQ(user("dave").Rights, "11111111");
    const auto snapshot = admin_->directory();
    const Department* d = snapshot->findDepartment("Sales and Marketing");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->ID, sales);

    struct Refused {
        std::int64_t id;
        std::string name, rights, reason;
    };
    // The first case renames sales to a name that already exists. ID 9999 names no department, so
    // saving it is refused as deleted meanwhile.
    for (const auto& c : std::vector<Refused>{{sales, "Support", "10100000", "exists already"},
                                              {0, "Support", "11111111", "exists already"},
                                              {0, "", "11111111", "not a valid department name"},
                                              {0, "Tabs\there", "11111111", "not a valid department name"},
                                              {0, "Lab", "1012", "not a rights string"},
                                              {9999, "Lab", "11111111", "deleted meanwhile"}}) {
        try {
            admin_->saveDepartment(c.id, c.name, c.rights);
            ADD_FAILURE() << "accepted " << c.name;
        } catch (const AdminRefused& e) {
            EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
        }
    }
    // None of the refused saves added a department or touched the rights already copied.
    EXPECT_EQ(departments(), 2u);
    EXPECT_EQ(user("alice").Rights, "10100000");
}

TEST_F(Admin, deleting_a_department_moves_or_deletes_its_users_in_one_transaction)
{
    struct Case {
        const char* name;
        bool moveUsers;
        bool databaseRefuses;
    };
    for (const auto& c : std::vector<Case>{{"move", true, false},
                                           {"delete", false, false},
                                           {"move, refused", true, true},
                                           {"delete, refused", false, true}}) {
        // Each case opens a new database in its own folder, so rows and the trigger of one case
        // never reach the next.
        SCOPED_TRACE(c.name);
        oskel::test::TempDir folder;
        settings_.baseDir = folder.path();
        db_ = Database::open(settings_);
        admin_ = std::make_unique<DirectoryAdmin>(*db_, hasher_);

        const auto old = admin_->saveDepartment(0, "Old", "11111111");
        const auto target = admin_->saveDepartment(0, "Target", "00000000");
        addUser("alice", old, "10100000");
        addUser("bob", old, "01000000");
        addUser("carol", target, "00000000");
        storeGroupMessages();
        if (c.databaseRefuses)
            refuseGroupDeletes();

        // The same setup runs both forms of deleteDepartment; the second argument selects moving
        // or deleting the users.
        const auto run = [&] {
            if (c.moveUsers)
                admin_->deleteDepartment(old, DirectoryAdmin::MoveUsersTo{target});
            else
                admin_->deleteDepartment(old, DirectoryAdmin::DeleteUsers{});
        };
        if (c.databaseRefuses) {
            // The trigger makes the transaction fail, so departments, users and stored messages
            // must all read as before.
            EXPECT_ANY_THROW(run());
            // Nothing of it stayed: the department and its users are as they were.
            EXPECT_EQ(departments(), 2u);
            EXPECT_EQ(user("alice").DeptID, std::to_string(old));
            EXPECT_EQ(user("bob").DeptID, std::to_string(old));
            EXPECT_EQ(storedFor(), (std::vector<std::string>{"alice", "bob", "carol"}));
            continue;
        }
        run();
        EXPECT_EQ(departments(), 1u);
        EXPECT_TRUE(hasUser("carol"));
        if (c.moveUsers) {
            // Moved users keep their own rights.
            EXPECT_EQ(user("alice").DeptID, std::to_string(target));
            // Moving users keeps their own rights ("10100000" and "01000000"). The target's
            // "00000000" is not copied onto them, unlike a department save.
            EXPECT_EQ(user("alice").Rights, "10100000");
            EXPECT_EQ(user("bob").Rights, "01000000");
            EXPECT_EQ(storedFor(), (std::vector<std::string>{"alice", "bob", "carol"}));
        } else {
            EXPECT_FALSE(hasUser("alice"));
            EXPECT_FALSE(hasUser("bob"));
            // Their stored messages went with them; the body carol still refers to stays.
            EXPECT_EQ(storedFor(), (std::vector<std::string>{"carol"}));
            // Body 1 was addressed only to alice and bob, so it goes; body 2 remains.
            EXPECT_EQ(OfflineStore(*db_).bodyCount(), 1);
        }
    }
}

TEST_F(Admin, deleting_a_user_deletes_his_stored_messages_only)
{
    addUser("alice", 0, "11111111");
    addUser("bob", 0, "11111111");
    addUser("carol", 0, "11111111");
    storeGroupMessages();
    // Deleting by user ID in other letter case removes both the ALICE and alice rows. Both bodies
    // stay referenced (by bob and carol), so the count stays 2.
    admin_->deleteUser("Alice");
    EXPECT_EQ(storedFor(), (std::vector<std::string>{"bob", "carol"}));
    EXPECT_EQ(OfflineStore(*db_).bodyCount(), 2);
    admin_->deleteUser("bob");
    EXPECT_EQ(storedFor(), (std::vector<std::string>{"carol"}));
    // Once bob goes, body 1 has no rows left and is removed; body 2, used by carol, remains.
    EXPECT_EQ(OfflineStore(*db_).bodyCount(), 1);
}

TEST_F(Admin, a_department_without_users_goes_and_a_move_needs_another_department)
{
    const auto empty = admin_->saveDepartment(0, "Empty", "11111111");
    const auto full = admin_->saveDepartment(0, "Full", "11111111");
    addUser("alice", full, "11111111");
    admin_->deleteDepartment(empty, DirectoryAdmin::DeleteUsers{});
    EXPECT_EQ(departments(), 1u);
    // Three kinds of invalid target: the department being deleted, 0, and an ID that names no
    // department. Each is refused with the same message, and alice stays.
    for (std::int64_t target : {full, std::int64_t{0}, std::int64_t{4242}}) {
        try {
            admin_->deleteDepartment(full, DirectoryAdmin::MoveUsersTo{target});
            ADD_FAILURE() << "moved to " << target;
        } catch (const AdminRefused& e) {
            EXPECT_STREQ(e.what(), "   is not a valid department name");
        }
    }
    EXPECT_TRUE(hasUser("alice"));
    EXPECT_EQ(departments(), 1u);
}

TEST_F(Admin, user_ids_are_unique_and_passwords_are_hashed_and_kept_when_left_empty)
{
    const auto sales = admin_->saveDepartment(0, "Sales", "11111111");
    // Keeps alice's ID so edits of an existing user and the final delete can name her.
    const auto alice = addUser("alice", sales, "11111111", "first");
    addUser("bob", sales, "11111111");
    const std::string firstHash = user("alice").PassWd;
    EXPECT_TRUE(PasswordHasher::isHash(firstHash));
    EXPECT_EQ(hasher_.check("first", firstHash), PasswordHasher::Check::Match);

    struct Refused {
        const char* what;
        std::int64_t id;
        std::string userLog, password, again, birthday, reason;
    };
    // Each entry is a single fault. The other fields are valid, so the message must match that
    // exact fault.
    const std::vector<Refused> refused = {
        {"passwords differ", alice, "alice", "one", "two", "", DirectoryAdmin::kPasswordMismatch},
        {"new user without password", 0, "carol", "", "", "", "needs a password"},
        {"taken id, other case", 0, "ALICE", "pw", "pw", "", "is taken"},
        {"renamed to a taken id", alice, "Bob", "", "", "", "is taken"},
        {"password too long", alice, "alice", std::string(21, 'x'), std::string(21, 'x'), "", "1 to 20 bytes"},
        {"user id too long", 0, std::string(21, 'u'), "pw", "pw", "", "not a valid user id"},
        {"birthday not a date", alice, "alice", "", "", "31.02.1990", "not a date"},
    };
    for (const auto& c : refused) {
        DirectoryAdmin::UserEdit e;
        // Edits of alice start from her stored row, so only the listed fields differ. The new-user
        // cases start from an empty user with ID 0.
        e.user = c.id ? user("alice") : DirectoryUser{};
        e.user.ID = c.id;
        e.user.UserLog = c.userLog;
        e.user.Rights = "11111111";
        e.user.FirstName = "Changed";
        e.user.Birthday = c.birthday;
        e.password = c.password;
        e.passwordAgain = c.again;
        try {
            admin_->saveUser(e);
            ADD_FAILURE() << "accepted: " << c.what;
        } catch (const AdminRefused& ex) {
            EXPECT_NE(std::string(ex.what()).find(c.reason), std::string::npos) << c.what << ": " << ex.what();
        }
    }
    // None of the refused edits changed anything.
    EXPECT_EQ(user("alice").FirstName, "alice");
    EXPECT_EQ(user("alice").PassWd, firstHash);
    EXPECT_FALSE(hasUser("carol"));

    // Both fields empty: the details change, the password stays.
    DirectoryAdmin::UserEdit keep;
    // Both password fields are left empty, so the stored hash must stay firstHash.
    keep.user = user("alice");
    keep.user.UserLog = "Alice";
    keep.user.FirstName = "Alice";
    keep.user.Remark = "line one\r\nline two";
    keep.user.Birthday = "1990-04-01";
    keep.user.Disable = true;
    admin_->saveUser(keep);
    EXPECT_EQ(user("alice").UserLog, "Alice");
    EXPECT_EQ(user("alice").PassWd, firstHash);
    // The CR LF in the remark is stored as two spaces: "line one\r\nline two" becomes "line one
    // line two".
    EXPECT_EQ(user("alice").Remark, "line one  line two");
    EXPECT_EQ(user("alice").Birthday, "1990-04-01");
    EXPECT_TRUE(user("alice").Disable);

    // Both fields filled alike: a new hash of the new password.
    DirectoryAdmin::UserEdit change;
    change.user = user("alice");
    // An empty birthday clears the stored date ("" afterwards), here in a save that also sets a
    // new password.
    change.user.Birthday.clear();
    change.password = change.passwordAgain = "second";
    admin_->saveUser(change);
    const std::string secondHash = user("alice").PassWd;
    EXPECT_NE(secondHash, firstHash);
    EXPECT_EQ(hasher_.check("second", secondHash), PasswordHasher::Check::Match);
    EXPECT_EQ(hasher_.check("first", secondHash), PasswordHasher::Check::Mismatch);
    EXPECT_EQ(user("alice").Birthday, "");

    // Deleting by the ID that addUser returned removes alice only; bob remains.
    admin_->deleteUser(alice);
    EXPECT_FALSE(hasUser("alice"));
    EXPECT_TRUE(hasUser("bob"));
}

} // namespace
