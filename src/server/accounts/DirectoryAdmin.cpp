/*
 * Applies department and user changes for the command line and the server window, checking input
 * first and then re-checking against a directory read inside a WriteTransaction, so the checks and
 * the writes see the same rows. The by-name entry points look up IDs and delegate to the by-ID
 * ones, which run the transaction. Department saves copy rights to members; deleting a department
 * or a user also removes the affected users' stored messages, all in one commit.
 */
#include "server/accounts/DirectoryAdmin.h"

#include <algorithm>

#include "protocol/TimeStamp.h"
#include "protocol/Utf8Text.h"
#include "server/base/UserId.h"
#include "server/store/DepartmentsTable.h"
#include "server/store/OfflineStore.h"
#include "server/store/UsersTable.h"

namespace oskel::server {

namespace {
bool hasControlBytes(const std::string& s)
{
    // Bytes below 0x20 and DEL count; bytes from 0x80 up pass, so UTF-8 text is accepted.
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}

void checkName(const std::string& name)
{
    // Lengths are in bytes, so a 50-byte limit admits fewer multi-byte characters.
    if (name.empty() || name.size() > 50 || hasControlBytes(name))
        throw AdminRefused("\"" + name + "\" is not a valid department name (1 to 50 bytes, no control characters)");
}

std::string trimmed(const std::string& s)
{
    // Strips only blanks and tabs at both ends; "  2001-02-03\t" gives "2001-02-03", and an
    // all-blank string gives an empty one.
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// A department's ID as T_USER.DeptID holds it.
std::string deptIdText(std::int64_t id)
{
    // Plain decimal, no padding: ID 7 gives "7".
    return std::to_string(id);
}

// The rows of the department's users, matched as the directory reads DeptID (other
// tools may write it with blanks or as a number), so every member the window shows counts.
std::vector<std::int64_t> membersOf(const Directory& dir, std::int64_t departmentId)
{
    // Goes through departmentOf instead of comparing the DeptID text, so rows written as " 7"
    // still count as members of department 7.
    std::vector<std::int64_t> members;
    for (const auto& u : dir.users()) {
        const Department* d = dir.departmentOf(u);
        if (d && d->ID == departmentId)
            members.push_back(u.ID);
    }
    return members;
}
} // namespace

void DirectoryAdmin::checkUserId(const std::string& userId)
{
    if (userId.empty() || userId.size() > 20 || hasControlBytes(userId))
        throw AdminRefused("\"" + userId + "\" is not a valid user id (1 to 20 bytes, no control characters)");
}

void DirectoryAdmin::checkPassword(const std::string& password)
{
    if (password.empty() || password.size() > 20)
        throw AdminRefused("a password has 1 to 20 bytes");
}

void DirectoryAdmin::checkRights(const std::string& rights)
{
    // "10110" passes, "" and "1012" are refused; the length may be 1 to 9.
    if (rights.empty() || rights.size() > 9 || rights.find_first_not_of("01") != std::string::npos)
        throw AdminRefused("\"" + rights + "\" is not a rights string (eight characters 0 or 1)");
}

DirectoryPtr DirectoryAdmin::directory()
{
    // A fresh read on every call; inside a transaction it sees the rows as of the write lock.
    return readDirectory(db_);
}

const DirectoryUser& DirectoryAdmin::user(const Directory& dir, const std::string& userId)
{
    const DirectoryUser* u = dir.findUser(userId);
    if (!u)
        throw AdminRefused("there is no user \"" + userId + "\"");
    return *u;
}

const Department& DirectoryAdmin::department(const Directory& dir, const std::string& name)
{
    const Department* d = dir.findDepartment(name);
    if (!d)
        throw AdminRefused("there is no department \"" + name + "\"");
    return *d;
}

std::int64_t DirectoryAdmin::saveDepartment(std::int64_t id, const std::string& name, const std::string& rights)
{
    checkName(name);
    checkRights(rights);
    WriteTransaction tr(db_);
    const auto dir = directory();
    // Names compare byte for byte, and the department's own row is skipped so saving under an
    // unchanged name is allowed.
    for (const auto& d : dir->departments())
        if (d.ID != id && d.GroupName == name)
            throw AdminRefused("the department \"" + name + "\" exists already");
    DepartmentsTable departments(db_);
    // A new department has no members yet, so nothing is copied to users.
    if (id == 0) {
        id = departments.insert(name, rights);
    } else {
        bool known = false;
        for (const auto& d : dir->departments())
            known = known || d.ID == id;
        if (!known)
            throw AdminRefused("the department was deleted meanwhile");
        departments.update(id, name, rights);
        // Saving copies the rights to every member.
        UsersTable(db_).setRights(membersOf(*dir, id), rights);
    }
    tr.commit();
    return id;
}

void DirectoryAdmin::deleteDepartment(std::int64_t id, std::variant<MoveUsersTo, DeleteUsers> users)
{
    WriteTransaction tr(db_);
    const auto dir = directory();
    // Members come from the same snapshot as the checks, before any row is changed.
    const std::vector<std::int64_t> members = membersOf(*dir, id);
    if (!members.empty()) {
        UsersTable table(db_);
        if (const auto* move = std::get_if<MoveUsersTo>(&users)) {
            bool known = false;
            for (const auto& d : dir->departments())
                known = known || (d.ID == move->department && d.ID != id);
            if (!known)
                throw AdminRefused("   is not a valid department name");
            table.setDepartment(members, move->department);
        } else {
            table.remove(members);
            // The users' snapshot still holds the removed rows, so each deleted member's stored
            // messages can be found and removed.
            for (const auto& u : dir->users())
                if (std::find(members.begin(), members.end(), u.ID) != members.end())
                    removeStoredMessages(*dir, u);
        }
    }
    // Removed last, after its members were moved or deleted; an empty department only takes this
    // step.
    DepartmentsTable(db_).remove(id);
    tr.commit();
}

void DirectoryAdmin::addDepartment(const std::string& name, const std::string& rights)
{
    saveDepartment(0, name, rights);
}

void DirectoryAdmin::setDepartmentRights(const std::string& name, const std::string& rights)
{
    // This lookup runs outside the transaction; saveDepartment re-checks inside it that the ID
    // still exists.
    const auto dir = directory();
    saveDepartment(department(*dir, name).ID, name, rights);
}

void DirectoryAdmin::deleteDepartment(const std::string& name, const std::optional<std::string>& moveTo,
                                      bool deleteUsers)
{
    const auto dir = directory();
    const Department& d = department(*dir, name);
    std::size_t members = 0;
    // Members are counted by comparing department pointers from the same snapshot.
    for (const auto& u : dir->users())
        members += dir->departmentOf(u) == &d;
    // moveTo wins over deleteUsers when both are given.
    if (moveTo) {
        const Department& target = department(*dir, *moveTo);
        if (&target == &d)
            throw AdminRefused("a department cannot take its own users");
        deleteDepartment(d.ID, MoveUsersTo{target.ID});
        return;
    }
    // A department without users is deleted without either option.
    if (members && !deleteUsers)
        throw AdminRefused("the department \"" + name + "\" has " + std::to_string(members) +
                           " users; move them with --move-to OTHER or delete them with --delete-users");
    deleteDepartment(d.ID, DeleteUsers{});
}

std::int64_t DirectoryAdmin::saveUser(const UserEdit& edit)
{
    DirectoryUser u = edit.user;
    // Two empty fields are equal and pass, which keeps the stored password for an existing user.
    if (edit.password != edit.passwordAgain)
        throw AdminRefused(kPasswordMismatch);
    checkUserId(u.UserLog);
    std::optional<std::string> hash;
    if (!edit.password.empty()) {
        checkPassword(edit.password);
        // Hashed before the transaction opens, so the write lock is not held during the costly
        // hash.
        hash = hasher_.hash(edit.password);
    } else if (u.ID == 0) {
        throw AdminRefused("a new user needs a password");
    }
    checkRights(u.Rights);
    std::string birthday;
    // A blank birthday is stored empty; otherwise it must parse and is stored in formatDate's
    // form.
    if (!trimmed(u.Birthday).empty()) {
        const auto date = protocol::parseDate(trimmed(u.Birthday));
        if (!date)
            throw AdminRefused("\"" + u.Birthday + "\" is not a date (yyyy-MM-dd)");
        birthday = protocol::formatDate(*date);
    }
    // Only these free-text fields pass through cleanListText; UserLog, Rights and DeptID are
    // stored as checked.
    for (std::string* s : {&u.FirstName, &u.LastName, &u.Gender, &u.JobTitle, &u.EMail, &u.Address, &u.PostCode,
                           &u.HandSet, &u.Phone, &u.State, &u.City, &u.Fax, &u.Remark})
        *s = protocol::cleanListText(*s);

    WriteTransaction tr(db_);
    const auto dir = directory();
    // sameUserId is the same comparison the sign-in uses, so no two rows can sign in with one id.
    for (const auto& other : dir->users())
        if (other.ID != u.ID && sameUserId(other.UserLog, u.UserLog))
            throw AdminRefused("the user id \"" + u.UserLog + "\" is taken");
    if (!u.DeptID.empty()) {
        bool known = false;
        for (const auto& d : dir->departments())
            known = known || deptIdText(d.ID) == u.DeptID;
        if (!known)
            throw AdminRefused("the department was deleted meanwhile");
    }
    if (u.ID != 0) {
        bool known = false;
        for (const auto& other : dir->users())
            known = known || other.ID == u.ID;
        if (!known)
            throw AdminRefused("the user was deleted meanwhile");
    }

    u.Birthday = birthday;
    UsersTable table(db_);
    if (u.ID == 0) {
        // A new user always has a hash here, since ID 0 without a password was refused above.
        u.PassWd = hash.value_or("");
        u.ID = table.insert(u);
    } else {
        table.update(u);
        // Without a new password the stored PassWd is left as it is.
        if (hash)
            table.setPasswordHash(u.ID, *hash);
    }
    tr.commit();
    return u.ID;
}

void DirectoryAdmin::deleteUser(std::int64_t id)
{
    WriteTransaction tr(db_);
    const auto dir = directory();
    // The snapshot was read before the removal, so the loop below still finds the deleted row.
    UsersTable(db_).remove({id});
    for (const auto& u : dir->users())
        if (u.ID == id)
            removeStoredMessages(*dir, u);
    tr.commit();
}

void DirectoryAdmin::removeStoredMessages(const Directory& dir, const DirectoryUser& gone)
{
    // Another row with the same id (written by another tool) keeps them.
    for (const auto& u : dir.users())
        if (u.ID != gone.ID && sameUserId(u.UserLog, gone.UserLog))
            return;
    // Stored messages are keyed by the user id text, not the row ID.
    OfflineStore(db_).removeAllFor(gone.UserLog);
}

void DirectoryAdmin::addUser(const NewUser& nu)
{
    // The last name may be empty but may not hold control bytes.
    if (nu.firstName.empty() || hasControlBytes(nu.firstName) || hasControlBytes(nu.lastName))
        throw AdminRefused("a user needs a first name without control characters");
    checkUserId(nu.userId);
    checkPassword(nu.password);
    if (nu.rights)
        checkRights(*nu.rights);
    const auto dir = directory();
    UserEdit e;
    e.user.UserLog = nu.userId;
    e.user.FirstName = nu.firstName;
    e.user.LastName = nu.lastName;
    // Without a department or explicit rights the user gets eight 1s; a department's rights apply
    // only when none were given.
    e.user.Rights = nu.rights.value_or("11111111");
    if (!nu.department.empty()) {
        const Department& d = department(*dir, nu.department);
        e.user.DeptID = deptIdText(d.ID);
        if (!nu.rights)
            e.user.Rights = d.Rights;
    }
    // Both fields are set equal, so saveUser's mismatch check passes and the password is hashed
    // there.
    e.password = e.passwordAgain = nu.password;
    saveUser(e);
}

void DirectoryAdmin::setPassword(const std::string& userId, const std::string& password)
{
    checkPassword(password);
    const std::string hash = hasher_.hash(password);
    const auto dir = directory();
    // A false return from setPasswordHash, meaning no row was changed, is reported as a refusal.
    if (!UsersTable(db_).setPasswordHash(user(*dir, userId).ID, hash))
        throw AdminRefused("the password of \"" + userId + "\" was not changed");
}

void DirectoryAdmin::setDisabled(const std::string& userId, bool disabled)
{
    const auto dir = directory();
    UsersTable(db_).setDisabled(user(*dir, userId).ID, disabled);
}

void DirectoryAdmin::deleteUser(const std::string& userId)
{
    const auto dir = directory();
    deleteUser(user(*dir, userId).ID);
}

} // namespace oskel::server
