#pragma once

#include <vector>

#include <QAbstractTableModel>
#include <QStringList>

#include "client/conversation/MessageFont.h"

namespace oskel::client {

class ClientDatabase;

// The rows of the message history that the local user recorded, as the history window
// shows them: the partners to choose from, the rows of one partner or of all, the
// search and the clearing. Columns: user title, send time, message.
class HistoryModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { UserTitle, SendTime, MsgTxt, ColumnCount };

    HistoryModel(ClientDatabase& database, QString loginId, QObject* parent = nullptr);

    // "(All Users)" and every partner, read once when the window is made.
    static const QString kAllUsers;
    QStringList partners() const;

    // Rows of `entry` ("(All Users)", a partner, or empty for none), in the database's order.
    void select(const QString& entry);
    const QString& selected() const { return entry_; }

    struct Row {
        QString senderId;
        QString receiverId;
        QString msg; // at most 1024 characters
        QString sendTime;
        bool offline = false;
        QString userTitle;     // the partner, ">>" before it for a sent row, "(Offline)" after it
        QString user;          // the partner
        bool received = false; // "FROM" rather than "TO"
        std::optional<MessageFont> font; // as it was written; rows of older programs have none
    };
    const Row& row(int i) const { return rows_[static_cast<std::size_t>(i)]; }

    // Find(Next): from the row after `current` when that one matches, else from the first
    // row, the first row whose message contains `text` in any letter case; -1 when none
    // follows (the window then says "No more results" and goes to the first row).
    int findNext(const QString& text, int current) const;
    // Deletes the rows of the selected entry and reads again.
    void clearSelected();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    ClientDatabase& database_;
    QString loginId_;
    QString entry_;
    std::vector<Row> rows_;
};

} // namespace oskel::client
