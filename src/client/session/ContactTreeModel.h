#pragma once

#include <memory>
#include <vector>

#include <QAbstractItemModel>
#include <QCollator>
#include <QIcon>
#include <QList>

#include "client/session/TreeNode.h"

namespace oskel::client {

// One of the three contact trees: roots at level 0, user nodes at level 1. The children
// of every root stay in CompareNodes order at all times: a node whose user or text
// changes is taken out and put back at its place, nothing is re-sorted as a whole.
// Changes are made in batches: the first change of a batch announces a layout change
// and the end of the outermost batch completes it, so a burst of changes costs the
// views one layout change.
class ContactTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Role {
        IconIndexRole = Qt::UserRole + 1, // int: index into the tree image list
        UserIdRole,                       // QString: the user id of a user node
        IsRootRole,                       // bool
    };

    explicit ContactTreeModel(const QCollator& collator, QObject* parent = nullptr);
    ~ContactTreeModel() override;

    // QAbstractItemModel
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // Images for DecorationRole, by icon index; empty: no decoration.
    void setIcons(const QList<QIcon>& icons) { icons_ = icons; }

    // Rebuilding: everything between the two calls is one model reset.
    void beginRebuild();
    void endRebuild();
    TreeNode* addRoot(RootKind kind, const QString& label, TDept* dept = nullptr);
    // Roots whose kind is Department, sorted by label (done once at the end of a rebuild).
    void sortRootsByLabel();
    // During a rebuild children are appended and sorted at endRebuild(); otherwise the
    // node goes straight to its place.
    TreeNode* addChild(TreeNode* root, TUser* user, const QString& text);
    void removeNode(TreeNode* node);
    void setText(TreeNode* node, const QString& text);
    // Puts the node where its user's OnlineFlag and its text place it.
    void reposition(TreeNode* node);

    // Rewrites the counts in the captions of the roots.
    void UpdateCounts();
    void setSignedIn(bool signedIn);

    void beginBatch();
    void endBatch();

    const std::vector<std::unique_ptr<TreeNode>>& roots() const { return roots_; }
    QModelIndex indexOf(const TreeNode* node) const;
    TreeNode* nodeAt(const QModelIndex& index) const;
    int rowOf(const TreeNode* node) const;
    // CompareNodes: online before offline, then the node texts without regard to case in
    // the locale's order. True when a comes first.
    bool CompareNodes(const TreeNode& a, const TreeNode& b) const;
    // Layout changes emitted so far (for tests and benchmarks).
    int layoutChanges() const { return layoutChanges_; }

private:
    void touch();
    void finishLayout();
    void place(std::unique_ptr<TreeNode> node);
    std::unique_ptr<TreeNode> take(TreeNode* node);
    bool before(const TreeNode& a, const TreeNode& b) const; // CompareNodes with a tie-break
    void sortChildren(TreeNode* root);
    QString rootText(const TreeNode& root) const;

    const QCollator& collator_;
    std::vector<std::unique_ptr<TreeNode>> roots_;
    std::vector<std::unique_ptr<TreeNode>> graveyard_;
    std::vector<std::pair<QModelIndex, TreeNode*>> persistent_;
    QList<QIcon> icons_;
    int batchDepth_ = 0;
    bool layoutPending_ = false;
    bool rebuilding_ = false;
    bool countsDirty_ = false;
    bool signedIn_ = false;
    int layoutChanges_ = 0;
};

} // namespace oskel::client
