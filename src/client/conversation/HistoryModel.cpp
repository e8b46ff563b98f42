/*
 * Reads the local user's history rows from T_MSGREC into memory for a table view. select replaces
 * the cached rows with those of one partner or of all partners, and findNext searches only those
 * cached messages. clearSelected deletes the current entry's rows in the database and then calls
 * select again, so the view and the table agree. Every query is limited to rows whose RECORDERID
 * is the login id.
 */
#include "client/conversation/HistoryModel.h"
#include "client/conversation/MessageCipher.h"

#include <QSqlQuery>
#include <QVariant>

#include "client/session/ClientDatabase.h"
#include "client/session/UserId.h"

namespace oskel::client {

namespace {
constexpr int kShownText = 1024;
} // namespace

const QString HistoryModel::kAllUsers = QStringLiteral("(All Users)");

HistoryModel::HistoryModel(ClientDatabase& database, QString loginId, QObject* parent)
    : QAbstractTableModel(parent), database_(database), loginId_(std::move(loginId))
{
}

QStringList HistoryModel::partners() const
{
    // The union yields each id once, whether it appears as sender or receiver; the local user's
    // own id is filtered out afterwards through UserId::same rather than in SQL.
    QStringList out{kAllUsers};
    QSqlQuery q(database_.db());
    q.prepare(QStringLiteral("SELECT DISTINCT SENDERID AS A FROM T_MSGREC WHERE RECORDERID = ? UNION "
                             "SELECT DISTINCT RECEIVERID AS A FROM T_MSGREC WHERE RECORDERID = ?"));
    q.addBindValue(loginId_);
    q.addBindValue(loginId_);
    if (q.exec())
        while (q.next()) {
            const QString id = q.value(0).toString();
            if (!UserId::same(id, loginId_))
                out.push_back(id);
        }
    return out;
}

void HistoryModel::select(const QString& entry)
{
    // Rows change only between beginResetModel and endResetModel, so attached views reread
    // everything; a failed query leaves an empty model.
    beginResetModel();
    entry_ = entry;
    rows_.clear();
    QSqlQuery q(database_.db());
    q.setForwardOnly(true);
    if (entry == kAllUsers) {
        q.prepare(QStringLiteral("SELECT SENDERID, RECEIVERID, MSG, SENDTIME, OFFLINE, MSGFONT FROM T_MSGREC "
                                 "WHERE RECORDERID = ?"));
        q.addBindValue(loginId_);
    } else {
        q.prepare(QStringLiteral("SELECT SENDERID, RECEIVERID, MSG, SENDTIME, OFFLINE, MSGFONT FROM T_MSGREC "
                                 "WHERE RECORDERID = ? AND (SENDERID = ? OR RECEIVERID = ?)"));
        q.addBindValue(loginId_);
        q.addBindValue(entry);
        q.addBindValue(entry);
    }
    if (q.exec())
        while (q.next()) {
            Row r;
            r.senderId = q.value(0).toString();
            r.receiverId = q.value(1).toString();
            // The message is deciphered where possible and cut to 1024 characters before display
            // and search, so findNext never sees text beyond that limit.
            r.msg = MessageCipher::readable(q.value(2).toString()).left(kShownText);
            r.sendTime = q.value(3).toString();
            r.offline = q.value(4).toInt() != 0;
            r.font = MessageFont::fromText(q.value(5).toString());
            r.received = !UserId::same(r.senderId, loginId_);
            // Example with login "me": a row from "bob" to "me" is received and titled "bob"; a
            // row from "me" to "bob" has user "bob" and title ">>bob", with "(Offline)" appended
            // when OFFLINE was nonzero.
            r.user = r.received ? r.senderId : r.receiverId;
            r.userTitle = r.received ? r.senderId : QStringLiteral(">>") + r.receiverId;
            if (r.offline)
                r.userTitle += QStringLiteral("(Offline)");
            rows_.push_back(std::move(r));
        }
    endResetModel();
}

int HistoryModel::findNext(const QString& text, int current) const
{
    if (text.isEmpty())
        return -1;
    const int n = static_cast<int>(rows_.size());
    // Example: rows 0 and 2 match; with current 0 the search returns 2, and with current 1, which
    // does not match, it starts again at row 0 and returns 0.
    const bool currentMatches =
        current >= 0 && current < n && rows_[static_cast<std::size_t>(current)].msg.contains(text, Qt::CaseInsensitive);
    for (int i = currentMatches ? current + 1 : 0; i < n; ++i)
        if (rows_[static_cast<std::size_t>(i)].msg.contains(text, Qt::CaseInsensitive))
            return i;
    return -1;
}

void HistoryModel::clearSelected()
{
    QSqlQuery q(database_.db());
    if (entry_ == kAllUsers) {
        q.prepare(QStringLiteral("DELETE FROM T_MSGREC WHERE RECORDERID = ?"));
        q.addBindValue(loginId_);
    } else {
        q.prepare(QStringLiteral("DELETE FROM T_MSGREC WHERE RECORDERID = ? AND (SENDERID = ? OR RECEIVERID = ?)"));
        q.addBindValue(loginId_);
        q.addBindValue(entry_);
        q.addBindValue(entry_);
    }
    q.exec(); // a failed delete leaves the rows as they were
    // select runs even when exec failed, so the view always shows what the table holds afterwards.
    select(entry_);
}

int HistoryModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int HistoryModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant HistoryModel::data(const QModelIndex& index, int role) const
{
    // Only display text is offered; other roles and rows out of range give an invalid QVariant.
    if (!index.isValid() || role != Qt::DisplayRole || index.row() >= rowCount())
        return {};
    const Row& r = rows_[static_cast<std::size_t>(index.row())];
    switch (index.column()) {
    case UserTitle:
        return r.userTitle;
    case SendTime:
        return r.sendTime;
    case MsgTxt:
        return r.msg;
    default:
        return {};
    }
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case UserTitle:
        return QStringLiteral("User");
    case SendTime:
        return QStringLiteral("Date/Time");
    case MsgTxt:
        return QStringLiteral("Message");
    default:
        return {};
    }
}

} // namespace oskel::client
