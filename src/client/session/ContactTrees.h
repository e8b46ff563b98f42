#pragma once

#include <memory>
#include <vector>

#include <QCollator>
#include <QHash>
#include <QObject>
#include <QStringList>

#include "client/session/ContactTreeModel.h"
#include "client/session/SignInState.h"
#include "client/session/TDept.h"
#include "client/session/TUser.h"
#include "client/session/UserDirectory.h"

namespace oskel::client {

class ClientDatabase;
class Clock;

// The users and departments of the directory and the three trees that show them: the
// department tree (tvAll), the online/offline tree (tvActive) and the contacts tree
// (tvMyGroup with My Contacts, My Department and Recent Contacts from T_CONTACT).
class ContactTrees : public QObject, public UserDirectory {
    Q_OBJECT
public:
    ContactTrees(SignInState& state, ClientDatabase& database, const Clock& clock, QObject* parent = nullptr);
    ~ContactTrees() override;

    ContactTreeModel& tvAll() { return *tvAll_; }
    ContactTreeModel& tvActive() { return *tvActive_; }
    ContactTreeModel& tvMyGroup() { return *tvMyGroup_; }
    TreeNode* OnlineRoot() const { return onlineRoot_; }
    TreeNode* OfflineRoot() const { return offlineRoot_; }
    TreeNode* ContactsRoot() const { return contactsRoot_; }
    TreeNode* MyDeptRoot() const { return myDeptRoot_; }
    TreeNode* RecentRoot() const { return recentRoot_; }

    // Rebuilds users, departments and trees from a user directory (CR LF-ended lines);
    // sets the local user's LoginID (as the server writes it), LoginName and department.
    void BuildTrees(const QString& directory);
    // "id TAB status" lines.
    void ApplyOnlineList(const QString& onlineList);
    // Stores a user's presence; moves and relabels the user's nodes.
    void SetUserStatus(TUser* user, const QString& status);
    void UpdateCounts();
    void setSignedIn(bool signedIn);

    // My Contacts: adds the users of these ids that are not there yet (rows "always").
    void addContacts(const QStringList& ids);
    // Deletes a node of My Contacts or Recent Contacts with its rows; other nodes stay.
    void deleteContact(TreeNode* node);
    // Notes a message to this user: the "recent" row gets the time now; the node is added
    // when missing. Recent Contacts holds the 20 newest.
    void addRecentContact(const QString& id) override;

    const std::vector<std::unique_ptr<TUser>>& UserList() const { return users_; }
    const std::vector<std::unique_ptr<TDept>>& DeptList() const { return depts_; }
    const QStringList& ContactIDs() const { return contactIds_; }
    // The user of this id, letters compared without regard to case.
    TUser* findUser(const QString& id) const override;
    // The local user (UserLog equal to LoginID exactly), or nullptr.
    TUser* localUser() const;

    // Every change between begin and end reaches each model as one layout change.
    void beginBatch();
    void endBatch();
    class Batch {
    public:
        explicit Batch(ContactTrees& trees) : trees_(trees) { trees_.beginBatch(); }
        ~Batch() { trees_.endBatch(); }
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;

    private:
        ContactTrees& trees_;
    };

    static constexpr int kRecentContacts = 20;

signals:
    // A user's presence was stored (conversation windows follow it).
    void userStatusChanged(oskel::client::TUser* user);

private:
    TreeNode* childOf(TreeNode* root, const TUser* user) const;
    ContactTreeModel& modelOf(const TreeNode* node);
    void trimRecent();

    SignInState& state_;
    ClientDatabase& database_;
    const Clock& clock_;
    QCollator collator_;
    std::unique_ptr<ContactTreeModel> tvAll_;
    std::unique_ptr<ContactTreeModel> tvActive_;
    std::unique_ptr<ContactTreeModel> tvMyGroup_;
    TreeNode* onlineRoot_ = nullptr;
    TreeNode* offlineRoot_ = nullptr;
    TreeNode* contactsRoot_ = nullptr;
    TreeNode* myDeptRoot_ = nullptr;
    TreeNode* recentRoot_ = nullptr;
    std::vector<std::unique_ptr<TUser>> users_;
    std::vector<std::unique_ptr<TDept>> depts_;
    QHash<QString, TUser*> byId_; // folded, trimmed id -> first user
    QStringList contactIds_;
};

} // namespace oskel::client
