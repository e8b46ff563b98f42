#pragma once

#include <functional>
#include <vector>

#include <QWidget>

#include "client/conversation/Conversation.h"

class QLabel;
class QStackedWidget;
class QTreeWidget;

namespace oskel::client::ui {

// The conversation window's side panel: a stack of pages, the first the members (their
// count and their list, with "Show User Details" on a right click), pages 1 to 3 for
// the calls.
class SidePanel : public QWidget {
    Q_OBJECT
public:
    explicit SidePanel(QWidget* parent = nullptr);

    QWidget* page(int index) const;
    int currentPage() const;
    void setCurrentPage(int index);
    void showMembers(const std::vector<Conversation::Member>& members, const QString& countText);
    // Without it a right click on a member opens no menu.
    void setUserDetails(std::function<void(TUser* user)> show) { showDetails_ = std::move(show); }

    QTreeWidget* memberTree() const { return memberTree_; }
    QLabel* memberCount() const { return memberCount_; }

private:
    void memberMenu(const QPoint& pos);

    QStackedWidget* pages_ = nullptr;
    QLabel* memberCount_ = nullptr;
    QTreeWidget* memberTree_ = nullptr;
    std::function<void(TUser*)> showDetails_;
};

} // namespace oskel::client::ui
