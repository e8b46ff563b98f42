/*
 * Turns the directory text into users and departments and fills three models from them: department
 * roots with their users, the Online and Offline roots, and the user's own groups of contacts,
 * department colleagues and recent contacts. Contacts and recent contacts are stored in T_CONTACT
 * under the signed-in id and read back whenever the trees are built. A status update moves a user
 * between the Online and Offline roots, rewrites the texts of the user's other nodes and re-sorts
 * them. The methods that change the trees hold a Batch across all three models, so nested calls
 * share one layout change per model.
 */
#include "client/session/ContactTrees.h"

#include <QSet>
#include <QSqlQuery>
#include <QVariant>

#include "client/session/ClientDatabase.h"
#include "client/session/Clock.h"
#include "client/session/Presence.h"
#include "client/session/UserId.h"

namespace oskel::client {

namespace {
const QString kAlways = QStringLiteral("always");
const QString kRecent = QStringLiteral("recent");
// Zero-padded with the largest field first, so the text CONTACTTIME column sorts by time and ORDER
// BY CONTACTTIME DESC gives the newest first.
const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");
} // namespace

ContactTrees::ContactTrees(SignInState& state, ClientDatabase& database, const Clock& clock, QObject* parent)
    : QObject(parent), state_(state), database_(database), clock_(clock)
{
    // The C locale knows no letter case in its order; it sorts like English then.
    QLocale locale;
    if (locale.language() == QLocale::C)
        locale = QLocale(QLocale::English, QLocale::UnitedStates);
    collator_ = QCollator(locale);
    collator_.setCaseSensitivity(Qt::CaseInsensitive);
    tvAll_ = std::make_unique<ContactTreeModel>(collator_);
    tvActive_ = std::make_unique<ContactTreeModel>(collator_);
    tvMyGroup_ = std::make_unique<ContactTreeModel>(collator_);
    // The fixed roots are made here, so their pointers are valid before the first BuildTrees(),
    // which replaces them.
    for (auto* m : {tvAll_.get(), tvActive_.get(), tvMyGroup_.get()})
        m->beginRebuild();
    onlineRoot_ = tvActive_->addRoot(RootKind::OnlineRoot, QStringLiteral("Online"));
    offlineRoot_ = tvActive_->addRoot(RootKind::OfflineRoot, QStringLiteral("Offline"));
    contactsRoot_ = tvMyGroup_->addRoot(RootKind::ContactsRoot, QStringLiteral("My Contacts"));
    myDeptRoot_ = tvMyGroup_->addRoot(RootKind::MyDeptRoot, QStringLiteral("My Department"));
    recentRoot_ = tvMyGroup_->addRoot(RootKind::RecentRoot, QStringLiteral("Recent Contacts"));
    for (auto* m : {tvAll_.get(), tvActive_.get(), tvMyGroup_.get()})
        m->endRebuild();
}

ContactTrees::~ContactTrees() = default;

void ContactTrees::beginBatch()
{
    tvAll_->beginBatch();
    tvActive_->beginBatch();
    tvMyGroup_->beginBatch();
}

void ContactTrees::endBatch()
{
    tvAll_->endBatch();
    tvActive_->endBatch();
    tvMyGroup_->endBatch();
}

TUser* ContactTrees::findUser(const QString& id) const
{
    // The key is the trimmed id through UserId::fold, as byId_ is built; only the first directory
    // user of a key can be found.
    return byId_.value(UserId::fold(id.trimmed()), nullptr);
}

TUser* ContactTrees::localUser() const
{
    // Exact comparison: BuildTrees() copies the directory's spelling of the id into LoginID, so
    // after a build this finds the signed-in user.
    for (const auto& u : users_)
        if (u->UserLog == state_.LoginID)
            return u.get();
    return nullptr;
}

TreeNode* ContactTrees::childOf(TreeNode* root, const TUser* user) const
{
    // Goes through the user's own node list, so the search is as long as that user's node count,
    // not the root's child count.
    for (TreeNode* n : user->nodes)
        if (n->parent == root)
            return n;
    return nullptr;
}

ContactTreeModel& ContactTrees::modelOf(const TreeNode* node)
{
    const TreeNode* root = node->parent ? node->parent : node;
    switch (root->kind) {
    case RootKind::Department:
        return *tvAll_;
    case RootKind::OnlineRoot:
    case RootKind::OfflineRoot:
        return *tvActive_;
    default:
        return *tvMyGroup_;
    }
}

void ContactTrees::BuildTrees(const QString& directory)
{
    // The batch is opened before the rebuild, so endRebuild() only marks the counts dirty and they
    // are written once when the batch closes.
    Batch batch(*this);
    for (auto* m : {tvAll_.get(), tvActive_.get(), tvMyGroup_.get()})
        m->beginRebuild();
    // beginRebuild() has already dropped every node, so no node points at the users freed here.
    users_.clear();
    depts_.clear();
    byId_.clear();
    contactIds_.clear();

    onlineRoot_ = tvActive_->addRoot(RootKind::OnlineRoot, QStringLiteral("Online"));
    offlineRoot_ = tvActive_->addRoot(RootKind::OfflineRoot, QStringLiteral("Offline"));
    contactsRoot_ = tvMyGroup_->addRoot(RootKind::ContactsRoot, QStringLiteral("My Contacts"));
    myDeptRoot_ = tvMyGroup_->addRoot(RootKind::MyDeptRoot, QStringLiteral("My Department"));
    recentRoot_ = tvMyGroup_->addRoot(RootKind::RecentRoot, QStringLiteral("Recent Contacts"));

    QHash<QString, TDept*> deptById;
    const QString loginFolded = UserId::fold(state_.LoginID);
    int seq = 0;
    for (QStringView line : QStringView(directory).split(u"\r\n")) {
        if (line.isEmpty())
            continue;
        auto user = std::make_unique<TUser>(TUser::fromDirectoryLine(line));
        // seq follows directory order and breaks ties between equal texts in the models.
        user->seq = seq++;
        TDept* dept = deptById.value(user->DeptID, nullptr);
        // A department is created by its first user and named with that user's DeptName.
        if (!dept) {
            auto d = std::make_unique<TDept>();
            d->ID = user->DeptID;
            d->Name = user->DeptName;
            d->Node = tvAll_->addRoot(RootKind::Department, d->Name, d.get());
            dept = d.get();
            deptById.insert(dept->ID, dept);
            depts_.push_back(std::move(d));
        }
        // The signed-in user, matched after folding, gets no node in the department or active
        // trees; its department and names go to the state, and LoginID takes the directory's
        // spelling.
        if (UserId::fold(user->UserLog) != loginFolded) {
            tvAll_->addChild(dept->Node, user.get(), user->Name);
            tvActive_->addChild(offlineRoot_, user.get(), user->Name);
        } else {
            state_.MyDeptID = user->DeptID;
            state_.MyDeptName = user->DeptName;
            state_.LoginID = user->UserLog;
            state_.LoginName = user->Name;
        }
        users_.push_back(std::move(user));
    }
    // The first user of an id wins.
    for (const auto& u : users_) {
        const QString key = UserId::fold(u->UserLog.trimmed());
        if (!byId_.contains(key))
            byId_.insert(key, u.get());
    }
    tvAll_->sortRootsByLabel();

    // Copies the children of the own department, which lack the signed-in user, into My
    // Department; they are still unsorted here and are sorted at endRebuild().
    for (const auto& d : depts_) {
        if (d->ID != state_.MyDeptID)
            continue;
        for (const auto& child : d->Node->children)
            tvMyGroup_->addChild(myDeptRoot_, child->user, child->user->Name);
    }

    // Contacts are matched by exact id, unlike findUser(), taking the first directory user with
    // that id.
    const auto exactUser = [this](const QString& id) -> TUser* {
        for (const auto& u : users_)
            if (u->UserLog == id)
                return u.get();
        return nullptr;
    };
    QSqlQuery q(database_.db());
    q.prepare(QStringLiteral("SELECT CONTACT FROM T_CONTACT WHERE USERID = ? AND CONTACTSTYLE = ? ORDER BY rowid"));
    q.addBindValue(state_.LoginID);
    q.addBindValue(kAlways);
    q.exec();
    // Stored ids without a directory user are skipped and not recorded in contactIds_.
    while (q.next()) {
        const QString id = q.value(0).toString();
        if (TUser* u = exactUser(id)) {
            tvMyGroup_->addChild(contactsRoot_, u, u->Name);
            contactIds_.append(id);
        }
    }
    // Only the newest kRecentContacts recent rows are read; older rows stay in the table.
    q.prepare(QStringLiteral("SELECT CONTACT FROM T_CONTACT WHERE USERID = ? AND CONTACTSTYLE = ? "
                             "ORDER BY CONTACTTIME DESC LIMIT ?"));
    q.addBindValue(state_.LoginID);
    q.addBindValue(kRecent);
    q.addBindValue(kRecentContacts);
    q.exec();
    while (q.next())
        if (TUser* u = exactUser(q.value(0).toString()))
            tvMyGroup_->addChild(recentRoot_, u, u->Name);

    for (auto* m : {tvAll_.get(), tvActive_.get(), tvMyGroup_.get()})
        m->endRebuild();
}

void ContactTrees::ApplyOnlineList(const QString& onlineList)
{
    Batch batch(*this);
    for (QStringView line : QStringView(onlineList).split(u"\r\n")) {
        const qsizetype tab = line.indexOf(QLatin1Char('\t'));
        // Each line is an id, a tab and a status; lines without a tab and ids not in byId_ are
        // ignored.
        if (tab < 0)
            continue;
        if (TUser* u = findUser(line.left(tab).toString()))
            SetUserStatus(u, line.mid(tab + 1).toString());
    }
}

void ContactTrees::SetUserStatus(TUser* user, const QString& status)
{
    // Joins the caller's batch when there is one, so a whole online list costs each model one
    // layout change.
    Batch batch(*this);
    user->Status = status;
    // Online: the offline node goes and an online node is retexted or, for anyone but the
    // signed-in user, added. Offline: the online node goes and an offline node is added if
    // missing; an existing offline node keeps its text.
    if (Presence::countsAsOnline(status)) {
        user->OnlineFlag = 1;
        if (TreeNode* off = childOf(offlineRoot_, user))
            tvActive_->removeNode(off);
        if (TreeNode* on = childOf(onlineRoot_, user))
            tvActive_->setText(on, Presence::nodeText(user->Name, status));
        else if (user->UserLog != state_.LoginID)
            tvActive_->addChild(onlineRoot_, user, user->Name);
    } else {
        user->OnlineFlag = 0;
        if (TreeNode* on = childOf(onlineRoot_, user))
            tvActive_->removeNode(on);
        if (!childOf(offlineRoot_, user))
            tvActive_->addChild(offlineRoot_, user, user->Name);
    }
    // Every node of the user in the department and contacts trees, duplicates included.
    const QString text = Presence::nodeText(user->Name, status);
    const std::vector<TreeNode*> nodes = user->nodes;
    for (TreeNode* n : nodes) {
        ContactTreeModel& m = modelOf(n);
        // Nodes of the active tree were handled above and are skipped here.
        if (&m != tvActive_.get())
            m.setText(n, text);
    }
    // Runs after the flag change: each node whose cached sortFlag no longer matches is taken out
    // from its old place and put back by the new flag.
    for (TreeNode* n : user->nodes)
        modelOf(n).reposition(n);
    emit userStatusChanged(user);
}

void ContactTrees::UpdateCounts()
{
    tvAll_->UpdateCounts();
    tvActive_->UpdateCounts();
    tvMyGroup_->UpdateCounts();
}

void ContactTrees::setSignedIn(bool signedIn)
{
    tvAll_->setSignedIn(signedIn);
    tvActive_->setSignedIn(signedIn);
    tvMyGroup_->setSignedIn(signedIn);
}

void ContactTrees::addContacts(const QStringList& ids)
{
    Batch batch(*this);
    for (const QString& id : ids) {
        // Ids already among the contacts or missing from the directory are skipped; a new node
        // shows the user's current status text.
        if (contactIds_.contains(id))
            continue;
        TUser* user = nullptr;
        for (const auto& u : users_)
            if (u->UserLog == id) {
                user = u.get();
                break;
            }
        if (!user)
            continue;
        contactIds_.append(id);
        tvMyGroup_->addChild(contactsRoot_, user, Presence::nodeText(user->Name, user->Status));
        QSqlQuery q(database_.db());
        // Contact rows carry no CONTACTTIME; BuildTrees() reads them back in rowid order.
        q.prepare(QStringLiteral("INSERT INTO T_CONTACT (USERID, CONTACTSTYLE, CONTACT) VALUES (?, ?, ?)"));
        q.addBindValue(state_.LoginID);
        q.addBindValue(kAlways);
        q.addBindValue(id);
        q.exec(); // a failing insert is ignored
    }
}

void ContactTrees::deleteContact(TreeNode* node)
{
    if (!node || !node->parent || !node->user)
        return;
    QString style;
    // Only nodes under My Contacts or Recent Contacts can be deleted, and their root decides which
    // T_CONTACT rows go.
    if (node->parent == contactsRoot_)
        style = kAlways;
    else if (node->parent == recentRoot_)
        style = kRecent;
    else
        return;
    Batch batch(*this);
    const QString id = node->user->UserLog;
    QSqlQuery q(database_.db());
    // Every matching row of that style is deleted, duplicates included, while only this one node
    // leaves the tree.
    q.prepare(QStringLiteral("DELETE FROM T_CONTACT WHERE CONTACTSTYLE = ? AND USERID = ? AND CONTACT = ?"));
    q.addBindValue(style);
    q.addBindValue(state_.LoginID);
    q.addBindValue(id);
    q.exec(); // a failing delete is ignored
    if (style == kAlways)
        contactIds_.removeOne(id);
    tvMyGroup_->removeNode(node);
}

void ContactTrees::addRecentContact(const QString& id)
{
    Batch batch(*this);
    const QString now = clock_.now().toString(kTimeFormat);
    QSqlQuery q(database_.db());
    q.prepare(
        QStringLiteral("UPDATE T_CONTACT SET CONTACTTIME = ? WHERE USERID = ? AND CONTACTSTYLE = ? AND CONTACT = ?"));
    q.addBindValue(now);
    q.addBindValue(state_.LoginID);
    q.addBindValue(kRecent);
    q.addBindValue(id);
    // One recent row per id: its time is refreshed, and a row is inserted only when the update
    // succeeded and matched nothing.
    if (q.exec() && q.numRowsAffected() == 0) {
        q.prepare(
            QStringLiteral("INSERT INTO T_CONTACT (USERID, CONTACTSTYLE, CONTACT, CONTACTTIME) VALUES (?, ?, ?, ?)"));
        q.addBindValue(state_.LoginID);
        q.addBindValue(kRecent);
        q.addBindValue(id);
        q.addBindValue(now);
        q.exec();
    }
    for (const auto& u : users_) {
        if (u->UserLog != id)
            continue;
        // A node is added only if the user has none under Recent Contacts yet.
        if (!childOf(recentRoot_, u.get()))
            tvMyGroup_->addChild(recentRoot_, u.get(), Presence::nodeText(u->Name, u->Status));
        break;
    }
    trimRecent();
}

void ContactTrees::trimRecent()
{
    // Nothing to do while the root holds at most kRecentContacts nodes.
    if (recentRoot_->children.size() <= static_cast<std::size_t>(kRecentContacts))
        return;
    QSet<QString> newest;
    QSqlQuery q(database_.db());
    q.prepare(QStringLiteral("SELECT CONTACT FROM T_CONTACT WHERE USERID = ? AND CONTACTSTYLE = ? "
                             "ORDER BY CONTACTTIME DESC LIMIT ?"));
    q.addBindValue(state_.LoginID);
    q.addBindValue(kRecent);
    q.addBindValue(kRecentContacts);
    q.exec();
    while (q.next())
        newest.insert(q.value(0).toString());
    // Nodes whose ids are not among the newest kRecentContacts stored rows leave the tree; their
    // rows stay in T_CONTACT. Example: with a limit of N and N + 1 nodes after a new contact, the
    // node with the oldest CONTACTTIME goes.
    std::vector<TreeNode*> drop;
    for (const auto& n : recentRoot_->children)
        if (!newest.contains(n->user->UserLog))
            drop.push_back(n.get());
    // The nodes are collected first, since removeNode() erases from the very children list the
    // loop above walks.
    for (TreeNode* n : drop)
        tvMyGroup_->removeNode(n);
}

} // namespace oskel::client
