/*
 * Serves a two-level tree to Qt views. A root index carries a null internal pointer and the root's
 * stored row; a child index carries its root as internal pointer and its position among that
 * root's children. Children are kept sorted by before(), which reads each node's cached sortFlag
 * and collator key, so a change takes a node out by its old fields and puts it back by binary
 * search. Outside a rebuild each change goes through touch(), which opens one layout change per
 * outermost batch; finishLayout() remaps persistent indexes to the nodes' new rows and frees the
 * removed nodes held in graveyard_.
 */
#include "client/session/ContactTreeModel.h"

#include <algorithm>

#include "client/session/Presence.h"
#include "client/session/TUser.h"

namespace oskel::client {

ContactTreeModel::ContactTreeModel(const QCollator& collator, QObject* parent)
    : QAbstractItemModel(parent), collator_(collator)
{
}

ContactTreeModel::~ContactTreeModel() = default;

QModelIndex ContactTreeModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0)
        return {};
    if (!parent.isValid())
        return row < static_cast<int>(roots_.size()) ? createIndex(row, column, nullptr) : QModelIndex();
    TreeNode* p = nodeAt(parent);
    // Only roots have children: a parent index that is itself a child yields no index, which keeps
    // the tree at two levels.
    if (!p || p->parent || row >= static_cast<int>(p->children.size()))
        return {};
    return createIndex(row, column, p);
}

QModelIndex ContactTreeModel::parent(const QModelIndex& child) const
{
    if (!child.isValid() || !child.internalPointer())
        return {};
    const auto* p = static_cast<const TreeNode*>(child.internalPointer());
    // A child's internal pointer is its root, so the parent index is built from that root's stored
    // row.
    return createIndex(p->row, 0, nullptr);
}

int ContactTreeModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return static_cast<int>(roots_.size());
    if (parent.column() != 0)
        return 0;
    const TreeNode* n = nodeAt(parent);
    return n && !n->parent ? static_cast<int>(n->children.size()) : 0;
}

int ContactTreeModel::columnCount(const QModelIndex&) const
{
    return 1;
}

TreeNode* ContactTreeModel::nodeAt(const QModelIndex& index) const
{
    if (!index.isValid() || index.model() != this)
        return nullptr;
    const auto row = static_cast<std::size_t>(index.row());
    if (!index.internalPointer())
        return row < roots_.size() ? roots_[row].get() : nullptr;
    auto* p = static_cast<TreeNode*>(index.internalPointer());
    return row < p->children.size() ? p->children[row].get() : nullptr;
}

QVariant ContactTreeModel::data(const QModelIndex& index, int role) const
{
    const TreeNode* n = nodeAt(index);
    if (!n)
        return {};
    const auto icon = [&] {
        if (!n->parent)
            return signedIn_ ? Presence::kRootIconSignedIn : Presence::kRootIconSignedOut;
        return Presence::treeIcon(n->user->Status, n->user->isWoman());
    };
    switch (role) {
    case Qt::DisplayRole:
        return n->text;
    case Qt::DecorationRole:
        // Without icons views get no decoration; an icon index past the end of icons_ gives a null
        // QIcon from QList::value.
        if (icons_.isEmpty())
            return {};
        return icons_.value(icon());
    case IconIndexRole:
        return icon();
    case UserIdRole:
        return n->user ? n->user->UserLog : QString();
    case IsRootRole:
        return n->parent == nullptr;
    default:
        return {};
    }
}

QModelIndex ContactTreeModel::indexOf(const TreeNode* node) const
{
    // Removed nodes are marked dead, so persistent indexes to them turn invalid when the layout
    // change completes.
    if (!node || node->dead)
        return {};
    if (!node->parent)
        return createIndex(node->row, 0, nullptr);
    const int row = rowOf(node);
    return row < 0 ? QModelIndex() : createIndex(row, 0, node->parent);
}

int ContactTreeModel::rowOf(const TreeNode* node) const
{
    if (!node->parent)
        return node->row;
    const auto& c = node->parent->children;
    auto it = c.begin();
    // Outside a rebuild the children are sorted, so the binary search lands on the first node not
    // ordered before this one and the scan finds it there; during a rebuild children are appended
    // unsorted and the scan starts at the beginning.
    if (!rebuilding_)
        it = std::lower_bound(c.begin(), c.end(), node,
                              [this](const std::unique_ptr<TreeNode>& x, const TreeNode* n) { return before(*x, *n); });
    for (; it != c.end(); ++it)
        if (it->get() == node)
            return static_cast<int>(it - c.begin());
    // Not where its sort fields put it: cannot happen while the order is kept; look everywhere.
    for (std::size_t i = 0; i < c.size(); ++i)
        if (c[i].get() == node)
            return static_cast<int>(i);
    return -1;
}

bool ContactTreeModel::CompareNodes(const TreeNode& a, const TreeNode& b) const
{
    if (a.user->OnlineFlag != b.user->OnlineFlag)
        return a.user->OnlineFlag > b.user->OnlineFlag;
    return collator_.compare(a.text, b.text) < 0;
}

bool ContactTreeModel::before(const TreeNode& a, const TreeNode& b) const
{
    // The cached sortFlag is compared, not the user's OnlineFlag: SetUserStatus changes the flag
    // before the node is moved, and rowOf() must still find the node where its old flag put it.
    if (a.sortFlag != b.sortFlag)
        return a.sortFlag > b.sortFlag;
    const int c = a.key->compare(*b.key);
    if (c != 0)
        return c < 0;
    // The seq tie-break makes the order strict: two online users shown with the same text are
    // ordered by their position in the directory, so each node has a single place.
    return a.user->seq < b.user->seq;
}

void ContactTreeModel::sortChildren(TreeNode* root)
{
    std::sort(
        root->children.begin(), root->children.end(),
        [this](const std::unique_ptr<TreeNode>& a, const std::unique_ptr<TreeNode>& b) { return before(*a, *b); });
}

void ContactTreeModel::beginRebuild()
{
    // A pending layout change is completed first so that layoutAboutToBeChanged is not left open
    // across the reset.
    finishLayout();
    beginResetModel();
    rebuilding_ = true;
    roots_.clear();
    graveyard_.clear();
}

void ContactTreeModel::endRebuild()
{
    for (auto& r : roots_)
        sortChildren(r.get());
    rebuilding_ = false;
    countsDirty_ = true;
    endResetModel();
    UpdateCounts();
}

TreeNode* ContactTreeModel::addRoot(RootKind kind, const QString& label, TDept* dept)
{
    // Roots are appended without row-insertion signals, so they may only be added inside the
    // reset.
    Q_ASSERT(rebuilding_);
    auto n = std::make_unique<TreeNode>();
    n->kind = kind;
    n->label = label;
    n->text = label;
    n->dept = dept;
    n->row = static_cast<int>(roots_.size());
    roots_.push_back(std::move(n));
    return roots_.back().get();
}

void ContactTreeModel::sortRootsByLabel()
{
    Q_ASSERT(rebuilding_);
    std::stable_sort(roots_.begin(), roots_.end(),
                     [this](const std::unique_ptr<TreeNode>& a, const std::unique_ptr<TreeNode>& b) {
                         return collator_.compare(a->label, b->label) < 0;
                     });
    // Rows are renumbered because index(), parent() and indexOf() rely on the stored row of each
    // root.
    for (std::size_t i = 0; i < roots_.size(); ++i)
        roots_[i]->row = static_cast<int>(i);
}

TreeNode* ContactTreeModel::addChild(TreeNode* root, TUser* user, const QString& text)
{
    auto n = std::make_unique<TreeNode>();
    n->parent = root;
    n->user = user;
    n->text = text;
    // The flag is cached at insertion; reposition() moves the node once the user's OnlineFlag
    // differs from it.
    n->sortFlag = user->OnlineFlag;
    n->key = collator_.sortKey(text);
    TreeNode* raw = n.get();
    user->nodes.push_back(raw);
    countsDirty_ = true;
    if (rebuilding_) {
        root->children.push_back(std::move(n));
    } else {
        touch();
        place(std::move(n));
    }
    return raw;
}

void ContactTreeModel::removeNode(TreeNode* node)
{
    touch();
    auto owned = take(node);
    auto& nodes = node->user->nodes;
    nodes.erase(std::remove(nodes.begin(), nodes.end(), node), nodes.end());
    node->dead = true;
    countsDirty_ = true;
    // The node is not deleted but kept until finishLayout(), so the node pointers paired with
    // persistent indexes stay valid until then.
    graveyard_.push_back(std::move(owned));
}

void ContactTreeModel::setText(TreeNode* node, const QString& text)
{
    if (node->text == text)
        return;
    touch();
    // Taken out before the key changes, since rowOf() finds the node by its current key.
    auto owned = take(node);
    owned->text = text;
    owned->key = collator_.sortKey(text);
    place(std::move(owned));
}

void ContactTreeModel::reposition(TreeNode* node)
{
    if (node->sortFlag == node->user->OnlineFlag)
        return;
    touch();
    auto owned = take(node);
    owned->sortFlag = owned->user->OnlineFlag;
    countsDirty_ = true;
    place(std::move(owned));
}

std::unique_ptr<TreeNode> ContactTreeModel::take(TreeNode* node)
{
    auto& c = node->parent->children;
    const int row = rowOf(node);
    Q_ASSERT(row >= 0);
    auto owned = std::move(c[static_cast<std::size_t>(row)]);
    c.erase(c.begin() + row);
    return owned;
}

void ContactTreeModel::place(std::unique_ptr<TreeNode> node)
{
    auto& c = node->parent->children;
    // upper_bound puts the node after every node that does not order after it; with the seq
    // tie-break that is the one place the order allows.
    const auto it = std::upper_bound(
        c.begin(), c.end(), node,
        [this](const std::unique_ptr<TreeNode>& n, const std::unique_ptr<TreeNode>& x) { return before(*n, *x); });
    c.insert(it, std::move(node));
}

void ContactTreeModel::touch()
{
    // Only the first change of a batch announces the layout change and records the persistent
    // indexes with their nodes; later changes in the batch just modify the tree.
    if (rebuilding_ || layoutPending_)
        return;
    // A batch must be open so that endBatch() calls finishLayout() and closes the announced
    // change.
    Q_ASSERT(batchDepth_ > 0);
    emit layoutAboutToBeChanged();
    const QModelIndexList list = persistentIndexList();
    persistent_.clear();
    persistent_.reserve(static_cast<std::size_t>(list.size()));
    for (const QModelIndex& i : list)
        persistent_.emplace_back(i, nodeAt(i));
    layoutPending_ = true;
}

void ContactTreeModel::finishLayout()
{
    if (!layoutPending_)
        return;
    QModelIndexList from;
    QModelIndexList to;
    from.reserve(static_cast<qsizetype>(persistent_.size()));
    to.reserve(static_cast<qsizetype>(persistent_.size()));
    for (const auto& [old, node] : persistent_) {
        from.append(old);
        // Each old index maps to the node's new position, or to an invalid index when the node was
        // removed.
        to.append(indexOf(node));
    }
    changePersistentIndexList(from, to);
    persistent_.clear();
    graveyard_.clear();
    layoutPending_ = false;
    ++layoutChanges_;
    emit layoutChanged();
}

void ContactTreeModel::beginBatch()
{
    ++batchDepth_;
}

void ContactTreeModel::endBatch()
{
    Q_ASSERT(batchDepth_ > 0);
    if (--batchDepth_ > 0)
        return;
    finishLayout();
    if (countsDirty_)
        UpdateCounts();
}

QString ContactTreeModel::rootText(const TreeNode& root) const
{
    const auto& c = root.children;
    const auto total = c.size();
    if (root.kind == RootKind::OnlineRoot || root.kind == RootKind::OfflineRoot)
        return root.label + QLatin1Char('(') + QString::number(total) + QLatin1Char(')');
    // Children are sorted online first, so the online count is where sortFlag stops being
    // positive. Example: 3 online users among 10 give "label(3/10)"; the Online and Offline roots
    // show only the total, as "Online(3)".
    const auto online =
        std::partition_point(c.begin(), c.end(), [](const auto& n) { return n->sortFlag > 0; }) - c.begin();
    return root.label + QLatin1Char('(') + QString::number(online) + QLatin1Char('/') + QString::number(total) +
           QLatin1Char(')');
}

void ContactTreeModel::UpdateCounts()
{
    // Deferred while a batch or rebuild is open; countsDirty_ makes the outermost endBatch(), or
    // endRebuild(), call this again.
    if (batchDepth_ > 0 || rebuilding_) {
        countsDirty_ = true;
        return;
    }
    countsDirty_ = false;
    for (auto& r : roots_) {
        QString t = rootText(*r);
        if (t != r->text) {
            r->text = std::move(t);
            const QModelIndex i = createIndex(r->row, 0, nullptr);
            emit dataChanged(i, i, {Qt::DisplayRole});
        }
    }
}

void ContactTreeModel::setSignedIn(bool signedIn)
{
    if (signedIn_ == signedIn)
        return;
    // Only root icons depend on this flag, so only the root rows are reported as changed.
    signedIn_ = signedIn;
    if (roots_.empty())
        return;
    // Outside a layout change only; inside one the views repaint everything anyway.
    if (!layoutPending_)
        emit dataChanged(index(0, 0), index(static_cast<int>(roots_.size()) - 1, 0),
                         {Qt::DecorationRole, IconIndexRole});
}

} // namespace oskel::client
