// The presence trees: places, labels, counts and order of the nodes.

#include <gtest/gtest.h>

#include <random>

#include <QAbstractItemModelTester>
#include <QSqlQuery>

#include "ClientHarness.h"
#include "client/session/ClientDatabase.h"
#include "client/session/Clock.h"
#include "client/session/ContactTrees.h"

namespace oskel::test {
namespace {

using client::ContactTreeModel;
using client::ContactTrees;
using client::TreeNode;
using client::TUser;

// The clock reports whatever the public field t holds, so a test moves time by assigning to t, as
// the recent-contacts test does before addRecentContact.
class FixedClock : public client::Clock {
public:
    QDateTime now() const override { return t; }
    QDateTime t = QDateTime(QDate(2024, 5, 1), QTime(12, 0));
};

// Members are built in declaration order (folder, db inside folder, state, clock, then trees,
// which takes all three), so that order must be kept; testers, declared last, are destroyed first,
// before trees and its models.
class PresenceModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set in a different case from the directory entry "me"; the first test checks that after
        // BuildTrees LoginID reads "me".
        state.LoginID = "ME"; // as typed; the directory gives the server's spelling
        // Each of the three models gets a QAbstractItemModelTester in Fatal mode, which checks the
        // model on every change it signals for the whole test, so an inconsistent signal aborts
        // the test rather than only failing a later expectation.
        for (auto* m : {&trees.tvAll(), &trees.tvActive(), &trees.tvMyGroup()})
            testers.push_back(
                std::make_unique<QAbstractItemModelTester>(m, QAbstractItemModelTester::FailureReportingMode::Fatal));
    }

    // Writes a T_CONTACT row for user "me" straight into the database with bound values; the tests
    // call it before BuildTrees so the rows are there when the trees are built. time defaults to
    // an empty string.
    void contact(const QString& style, const QString& id, const QString& time = {})
    {
        QSqlQuery q(db.db());
        q.prepare("INSERT INTO T_CONTACT (USERID, CONTACTSTYLE, CONTACT, CONTACTTIME) VALUES (?, ?, ?, ?)");
        q.addBindValue("me");
        q.addBindValue(style);
        q.addBindValue(id);
        q.addBindValue(time);
        ASSERT_TRUE(q.exec());
    }

    // The standard directory: me, anna and Bob in Sales, carl and dora in Support.
    void build()
    {
        // The directory lists me as Female in Sales, which the first test's isWoman check relies
        // on; carl and dora are in department 2, Support.
        const std::string dir = directoryLine("me", "1", "Sales", "Female") + directoryLine("anna", "1", "Sales") +
                                directoryLine("Bob", "1", "Sales") + directoryLine("carl", "2", "Support") +
                                directoryLine("dora", "2", "Support", "Female");
        trees.BuildTrees(QString::fromStdString(dir));
    }

    void status(const QString& id, const QString& s)
    {
        // The Batch lives only for this call, so each status() is a batch of one change; the
        // layout-change test instead holds one Batch across thousands of calls.
        ContactTrees::Batch batch(trees);
        // An id missing from the directory fails here, before SetUserStatus is called.
        TUser* u = trees.findUser(id);
        ASSERT_NE(u, nullptr) << id.toStdString();
        trees.SetUserStatus(u, s);
    }

    // Returns the displayed text of each direct child, which carries the status suffix such as
    // "anna(Busy)", not the bare label.
    static QStringList texts(const TreeNode* root)
    {
        QStringList out;
        for (const auto& c : root->children)
            out.append(c->text);
        return out;
    }
    static QStringList rootTexts(ContactTreeModel& m)
    {
        QStringList out;
        for (const auto& r : m.roots())
            out.append(r->text);
        return out;
    }
    // Matches the root's label, the plain department name; its text also carries the counts, e.g.
    // "Sales(2/2)". Returns null when no root has that label.
    const TreeNode* dept(const QString& name)
    {
        for (const auto& r : trees.tvAll().roots())
            if (r->label == name)
                return r.get();
        return nullptr;
    }
    // Every root's children in the order a full CompareNodes sort gives, and the model
    // finds every node where it is.
    void expectOrdered()
    {
        // For each adjacent pair, CompareNodes(next, previous) must be false: the later node may
        // tie with the earlier one but must not sort before it. rowOf must then give each child's
        // index in the vector.
        for (auto* m : {&trees.tvAll(), &trees.tvActive(), &trees.tvMyGroup()}) {
            for (const auto& r : m->roots()) {
                const auto& c = r->children;
                for (std::size_t i = 0; i + 1 < c.size(); ++i)
                    ASSERT_FALSE(m->CompareNodes(*c[i + 1], *c[i]))
                        << r->label.toStdString() << ": " << c[i]->text.toStdString() << " before "
                        << c[i + 1]->text.toStdString();
                for (std::size_t i = 0; i < c.size(); ++i)
                    ASSERT_EQ(m->rowOf(c[i].get()), static_cast<int>(i));
            }
        }
    }

    TempDir folder;
    client::ClientDatabase db{QString::fromStdString((folder.path() / "client.db").string())};
    client::SignInState state;
    FixedClock clock;
    ContactTrees trees{state, db, clock};
    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
};

// After BuildTrees the local user appears under neither Sales nor My Department, and Offline holds
// only the other four users.
TEST_F(PresenceModelTest, the_local_user_has_no_node_except_offline_while_offline_or_invisible)
{
    build();
    EXPECT_EQ(state.LoginID, "me");
    EXPECT_EQ(state.LoginName, "me");
    EXPECT_EQ(state.MyDeptID, "1");
    EXPECT_EQ(state.MyDeptName, "Sales");
    EXPECT_EQ(texts(dept("Sales")), (QStringList{"anna", "Bob"}));
    EXPECT_EQ(texts(trees.MyDeptRoot()), (QStringList{"anna", "Bob"}));
    EXPECT_EQ(texts(trees.OfflineRoot()), (QStringList{"anna", "Bob", "carl", "dora"}));

    struct Case {
        QString status;
        bool underOffline;
    };
    // The cases run in sequence on the same trees, so each starts from the previous status:
    // Invisible, for example, follows Online. The local user sits under Offline only while Offline
    // or Invisible and never under Online.
    for (const Case& c : {Case{"Offline", true}, Case{"Online", false}, Case{"Invisible", true}, Case{"Busy", false},
                          Case{"N/A", false}, Case{"Away", false}}) {
        status("me", c.status);
        EXPECT_EQ(texts(trees.OfflineRoot()).contains("me"), c.underOffline) << c.status.toStdString();
        EXPECT_FALSE(texts(trees.OnlineRoot()).join(",").contains("me")) << c.status.toStdString();
        EXPECT_FALSE(texts(dept("Sales")).join(",").contains("me"));
    }
    // Its entry drives the own icon: a woman's.
    EXPECT_TRUE(trees.localUser()->isWoman());
}

// ghost has no directory entry, so ContactIDs holds only anna and carl.
TEST_F(PresenceModelTest, labels_follow_the_status_and_every_duplicate_node_is_relabelled)
{
    contact("always", "anna");
    contact("always", "carl");
    contact("always", "ghost"); // not in the directory: skipped
    build();
    EXPECT_EQ(trees.ContactIDs(), (QStringList{"anna", "carl"}));

    status("anna", "Busy");
    EXPECT_EQ(texts(dept("Sales")), (QStringList{"anna(Busy)", "Bob"}));
    EXPECT_EQ(texts(trees.ContactsRoot()), (QStringList{"anna(Busy)", "carl"}));
    EXPECT_EQ(texts(trees.MyDeptRoot()), (QStringList{"anna(Busy)", "Bob"}));
    // Signing in straight as Busy shows the plain name under Online until the next change.
    EXPECT_EQ(texts(trees.OnlineRoot()), (QStringList{"anna"}));
    // Moving from Busy to Away relabels the Online node too, unlike the first step from Offline to
    // Busy.
    status("anna", "Away");
    EXPECT_EQ(texts(trees.OnlineRoot()), (QStringList{"anna(Away)"}));
    status("anna", "Online");
    EXPECT_EQ(texts(trees.OnlineRoot()), (QStringList{"anna"}));
    EXPECT_EQ(texts(trees.ContactsRoot()), (QStringList{"anna", "carl"}));
    // Invisible takes anna out of Online and back among the offline users. "Bob" still sorts
    // between "anna" and "carl", so the order is not a plain byte comparison of the names.
    status("anna", "Invisible");
    EXPECT_EQ(texts(trees.OnlineRoot()), QStringList{});
    EXPECT_EQ(texts(trees.OfflineRoot()), (QStringList{"anna", "Bob", "carl", "dora"}));
    expectOrdered();
}

TEST_F(PresenceModelTest, counts_icons_and_order_for_every_status_name)
{
    contact("always", "anna");
    contact("always", "dora");
    build();
    struct Case {
        QString id;
        QString status;
        int icon; // of the user's node in the department tree
    };
    // The cases apply in order, so the last status per user counts: Bob and anna Online, carl
    // Invisible, and dora "Gone", an unknown name. That gives Sales(2/2), Support(0/2), and My
    // Contacts(1/2), with anna online and dora not.
    const Case cases[] = {
        {"Bob", "Online", 6},     {"anna", "Online", 6}, {"dora", "Busy", 16}, {"carl", "N/A", 17},
        {"carl", "Away", 13},     {"dora", "Away", 14},  {"dora", "N/A", 18},  {"carl", "Busy", 15},
        {"carl", "Invisible", 8}, {"dora", "Gone", 2}, // an unknown name counts as offline
    };
    for (const Case& c : cases) {
        status(c.id, c.status);
        const TUser* u = trees.findUser(c.id);
        // Takes the user's first node and asserts that it hangs under a department root before
        // reading its icon.
        const TreeNode* n = u->nodes.front();
        ASSERT_EQ(n->parent->kind, client::RootKind::Department);
        EXPECT_EQ(trees.tvAll().data(trees.tvAll().indexOf(n), ContactTreeModel::IconIndexRole).toInt(), c.icon)
            << c.id.toStdString() << " " << c.status.toStdString();
    }
    // anna and Bob online (anna first whatever the case), carl and dora offline.
    EXPECT_EQ(texts(dept("Sales")), (QStringList{"anna", "Bob"}));
    EXPECT_EQ(texts(trees.OnlineRoot()), (QStringList{"anna", "Bob"}));
    EXPECT_EQ(texts(trees.OfflineRoot()), (QStringList{"carl", "dora"}));
    EXPECT_EQ(rootTexts(trees.tvAll()), (QStringList{"Sales(2/2)", "Support(0/2)"}));
    EXPECT_EQ(rootTexts(trees.tvActive()), (QStringList{"Online(2)", "Offline(2)"}));
    EXPECT_EQ(rootTexts(trees.tvMyGroup()),
              (QStringList{"My Contacts(1/2)", "My Department(2/2)", "Recent Contacts(0/0)"}));
    // An online user sorts before an offline one whatever the names.
    status("dora", "Online");
    status("anna", "Offline");
    // Swapping the two statuses puts dora before anna, even though anna sorts first by name.
    EXPECT_EQ(texts(trees.ContactsRoot()), (QStringList{"dora", "anna"}));
    // Roots show 10 while signed in, 11 while not.
    const QModelIndex root = trees.tvAll().index(0, 0);
    EXPECT_EQ(trees.tvAll().data(root, ContactTreeModel::IconIndexRole).toInt(), 11);
    trees.setSignedIn(true);
    EXPECT_EQ(trees.tvAll().data(root, ContactTreeModel::IconIndexRole).toInt(), 10);
    expectOrdered();
}

TEST_F(PresenceModelTest, recent_contacts_are_the_twenty_newest_and_deleting_updates_the_counts)
{
    // Builds 25 users, r100 to r124, each with a recent contact one day apart. i is zero-padded to
    // a two-digit day, e.g. i = 4 gives day 05, so the 20 newest are r105 to r124.
    std::string dir = directoryLine("me");
    for (int i = 0; i < 25; ++i) {
        const std::string id = "r" + std::to_string(100 + i);
        dir += directoryLine(id, "3", "Recent");
        contact("recent", QString::fromStdString(id), QString("2024-04-%1 10:00:00").arg(i + 1, 2, 10, QChar('0')));
    }
    // r100 is also an always contact, though it falls outside the twenty newest recents.
    contact("always", "r100");
    trees.BuildTrees(QString::fromStdString(dir));
    // Sorted before comparing, so only which users appear is checked, not their order in the tree.
    QStringList recent = texts(trees.RecentRoot());
    recent.sort();
    QStringList expected;
    for (int i = 5; i < 25; ++i)
        expected.append(QString("r%1").arg(100 + i));
    EXPECT_EQ(recent, expected);

    status("r100", "Online");
    EXPECT_EQ(rootTexts(trees.tvMyGroup())[0], "My Contacts(1/1)");
    // Deleting r100, the only always contact, drops My Contacts from 1/1 to 0/0, empties
    // ContactIDs and removes its 'always' row from T_CONTACT.
    trees.deleteContact(trees.ContactsRoot()->children.front().get());
    EXPECT_EQ(rootTexts(trees.tvMyGroup())[0], "My Contacts(0/0)");
    EXPECT_TRUE(trees.ContactIDs().isEmpty());
    QSqlQuery q(db.db());
    q.exec("SELECT COUNT(*) FROM T_CONTACT WHERE CONTACTSTYLE = 'always'");
    q.next();
    EXPECT_EQ(q.value(0).toInt(), 0);

    // A new message makes its addressee the newest; the oldest shown drops out.
    clock.t = QDateTime(QDate(2024, 6, 1), QTime(9, 0));
    trees.addRecentContact("r100");
    EXPECT_EQ(trees.RecentRoot()->children.size(), 20u);
    EXPECT_TRUE(texts(trees.RecentRoot()).contains("r100"));
    EXPECT_FALSE(texts(trees.RecentRoot()).contains("r105"));
    expectOrdered();
}

TEST_F(PresenceModelTest, a_random_storm_keeps_every_tree_in_compare_nodes_order)
{
    // Spreads 200 users over departments d0 to d9. Names mix case, an accent and an apostrophe,
    // and i / 8 keeps the ids distinct. Every 7th user is an always contact and every 11th a
    // recent one.
    std::string dir = directoryLine("me", "d3", "Dept 3");
    std::mt19937 rng(12);
    const char* names[] = {"anna", "Anna", "bob", "Émile", "zoe", "Zack", "o'brien", "mike"};
    for (int i = 0; i < 200; ++i) {
        const std::string d = std::to_string(i % 10);
        const std::string id = std::string(names[i % 8]) + std::to_string(i / 8);
        dir += directoryLine(id, "d" + d, "Dept " + d, i % 3 ? "" : "Female");
        if (i % 7 == 0)
            contact("always", QString::fromStdString(id));
        if (i % 11 == 0)
            contact("recent", QString::fromStdString(id), "2024-01-01 00:00:00");
    }
    // Read as UTF-8 so "Émile" keeps its accent.
    trees.BuildTrees(QString::fromUtf8(dir.c_str()));
    const QString statuses[] = {"Online", "Away", "Busy", "N/A", "Invisible", "Offline", "Gone"};
    const auto& users = trees.UserList();
    // Runs 2000 batches of 1 to 5 random changes drawn from seven status names, one of them the
    // unknown "Gone".
    for (int i = 0; i < 2000; ++i) {
        ContactTrees::Batch batch(trees);
        const int burst = 1 + static_cast<int>(rng() % 5);
        for (int b = 0; b < burst; ++b)
            trees.SetUserStatus(users[rng() % users.size()].get(), statuses[rng() % 7]);
    }
    expectOrdered();
    // The counts match the children.
    for (const auto& r : trees.tvAll().roots()) {
        // OnlineFlag is summed as an integer, so each root's text must read label(online/children)
        // for its actual children.
        int online = 0;
        for (const auto& c : r->children)
            online += c->user->OnlineFlag;
        EXPECT_EQ(r->text, QString("%1(%2/%3)").arg(r->label).arg(online).arg(r->children.size()));
    }
}

TEST_F(PresenceModelTest, a_burst_of_changes_is_one_layout_change_per_model)
{
    build();
    const int before[] = {trees.tvAll().layoutChanges(), trees.tvActive().layoutChanges(),
                          trees.tvMyGroup().layoutChanges()};
    {
        // A single Batch holds 5000 changes to the first five users, alternating Busy and Online.
        // The inner braces end it before the counts are read, and each model must report exactly
        // one layout change.
        ContactTrees::Batch batch(trees);
        for (int i = 0; i < 5000; ++i)
            trees.SetUserStatus(trees.UserList()[static_cast<std::size_t>(i % 5)].get(), i % 2 ? "Online" : "Busy");
    }
    EXPECT_EQ(trees.tvAll().layoutChanges(), before[0] + 1);
    EXPECT_EQ(trees.tvActive().layoutChanges(), before[1] + 1);
    EXPECT_EQ(trees.tvMyGroup().layoutChanges(), before[2] + 1);
    expectOrdered();
}

} // namespace
} // namespace oskel::test
