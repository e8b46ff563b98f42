#pragma once

#include <QWidget>

#include "client/conversation/HistoryModel.h"
#include "client/session/SessionServices.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace oskel::client::ui {

class MessageView;

// "Message History": the rows the local user recorded, by partner; the selected row's
// message with its emoticons; Find(Next) and Clear. One window at a time (its opener
// keeps it); closing destroys it.
class TfrmHisMsg : public QWidget {
    Q_OBJECT
public:
    explicit TfrmHisMsg(const SessionServices& session, QWidget* parent = nullptr);

    // The partner to show when the window becomes visible (empty: all users). While the
    // window is open a new filter only brings it forward.
    void setUserFilter(const QString& userId) { filter_ = userId; }
    void findNext();
    void clearClick();

    HistoryModel& model() { return model_; }
    QComboBox* userList() const { return cbUser_; }
    QTableView* grid() const { return grid_; }
    QLineEdit* searchEdit() const { return edFind_; }
    MessageView* messageView() const { return view_; }
    QLabel* directionLabel() const { return lbFrom_; }
    QLineEdit* userField() const { return edUser_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void entryChosen(int index);
    void currentRowChanged();
    int currentRow() const;
    void goToRow(int row);

    HistoryModel model_;
    QString filter_;
    bool shownOnce_ = false;
    QComboBox* cbUser_ = nullptr;
    QTableView* grid_ = nullptr;
    QLabel* lbFrom_ = nullptr;
    QLineEdit* edUser_ = nullptr;
    QLineEdit* edTime_ = nullptr;
    MessageView* view_ = nullptr;
    QLineEdit* edFind_ = nullptr;
    QPushButton* btnFind_ = nullptr;
    QPushButton* btnClear_ = nullptr;
};

} // namespace oskel::client::ui
