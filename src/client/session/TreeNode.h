#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <QCollatorSortKey>
#include <QString>

namespace oskel::client {

struct TUser;
struct TDept;

// What a root node stands for.
enum class RootKind { Department, OnlineRoot, OfflineRoot, ContactsRoot, MyDeptRoot, RecentRoot };

// One node of a contact tree: a root (level 0) or a user node (level 1). A user node
// keeps the online flag and the collation key it was placed by, so its row can be found
// by binary search and it can be moved alone when its user changes.
struct TreeNode {
    TreeNode* parent = nullptr; // null for roots
    TUser* user = nullptr;      // user nodes
    TDept* dept = nullptr;      // department roots
    RootKind kind = RootKind::Department;
    QString label; // roots: the caption before the counts
    QString text;  // what the node shows
    int row = 0;   // roots: their row
    int sortFlag = 0;
    std::optional<QCollatorSortKey> key;
    bool dead = false; // removed during the current batch
    std::vector<std::unique_ptr<TreeNode>> children;
};

} // namespace oskel::client
