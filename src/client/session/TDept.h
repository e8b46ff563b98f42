#pragma once

#include <QString>

namespace oskel::client {

struct TreeNode;

// One department of the directory.
struct TDept {
    QString ID;
    QString Name;
    TreeNode* Node = nullptr; // its root in the department tree
};

} // namespace oskel::client
