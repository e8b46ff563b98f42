/*
 * Shows the message-history window: a partner combo filled from HistoryModel, a table over that
 * model, and below the table the selected row's direction, user, time and message. Choosing a
 * partner, or the first show, calls model_.select. A model reset or a change of the current row
 * refills the fields through currentRowChanged. Find(Next) searches from the current row and wraps
 * to row 0 with a notice. Clear asks for confirmation before calling model_.clearSelected.
 */
#include "client/conversation/ui/TfrmHisMsg.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTableView>
#include <QVBoxLayout>

#include "client/conversation/EmoticonCodec.h"
#include "client/conversation/ui/MessageCellDelegate.h"
#include "client/conversation/ui/MessageView.h"
#include "client/session/SignInState.h"
#include "client/session/UserId.h"
#include "client/session/ui/MessageBoxes.h"
#include "client/session/ui/Pictures.h"

namespace oskel::client::ui {

TfrmHisMsg::TfrmHisMsg(const SessionServices& session, QWidget* parent)
    : QWidget(parent, Qt::Window), model_(session.database, session.state.LoginID)
{
    setObjectName(QStringLiteral("frmHisMsg"));
    setWindowTitle(QStringLiteral("Message History"));
    setWindowIcon(Pictures::appIcon());
    setAttribute(Qt::WA_DeleteOnClose);

    cbUser_ = new QComboBox(this);
    cbUser_->setObjectName(QStringLiteral("cbUser"));
    cbUser_->addItems(model_.partners());
    // The combo is left without a current entry here. showEvent picks one once the filter is
    // known.
    cbUser_->setCurrentIndex(-1);
    cbUser_->setMinimumWidth(160);

    grid_ = new QTableView(this);
    grid_->setObjectName(QStringLiteral("grdMsg"));
    grid_->setModel(&model_);
    grid_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid_->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid_->setSelectionMode(QAbstractItemView::SingleSelection);
    grid_->verticalHeader()->hide();
    // The row height follows the table's font: its line height plus 4 pixels.
    grid_->verticalHeader()->setDefaultSectionSize(grid_->fontMetrics().height() + 4);
    grid_->setWordWrap(false);
    // Only the message column gets this delegate, and it uses the same emoticon range as the
    // pop-up and the message view.
    grid_->setItemDelegateForColumn(HistoryModel::MsgTxt,
                                    new MessageCellDelegate(EmoticonCodec::kLastInHistory, grid_));
    grid_->setColumnWidth(HistoryModel::UserTitle, 100);
    grid_->horizontalHeader()->setSectionResizeMode(HistoryModel::SendTime, QHeaderView::ResizeToContents);
    grid_->setColumnWidth(HistoryModel::MsgTxt, 500);
    grid_->horizontalHeader()->setStretchLastSection(true);

    lbFrom_ = new QLabel(QStringLiteral("FROM"), this);
    lbFrom_->setObjectName(QStringLiteral("lbFrom"));
    edUser_ = new QLineEdit(this);
    edUser_->setObjectName(QStringLiteral("edUser"));
    edUser_->setReadOnly(true);
    edTime_ = new QLineEdit(this);
    edTime_->setObjectName(QStringLiteral("edTime"));
    edTime_->setReadOnly(true);
    view_ = new MessageView(EmoticonCodec::kLastInHistory, this);
    view_->setObjectName(QStringLiteral("reMsg"));
    edFind_ = new QLineEdit(this);
    edFind_->setObjectName(QStringLiteral("edFind"));
    edFind_->setPlaceholderText(QStringLiteral("Search text"));
    btnFind_ = new QPushButton(QStringLiteral("Find(Next)"), this);
    btnFind_->setObjectName(QStringLiteral("btnFind"));
    btnClear_ = new QPushButton(QStringLiteral("&Clear"), this);
    btnClear_->setObjectName(QStringLiteral("btnClear"));

    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("User:"), this));
    top->addWidget(cbUser_);
    top->addStretch(1);
    top->addWidget(edFind_);
    top->addWidget(btnFind_);
    top->addWidget(btnClear_);
    auto* fields = new QHBoxLayout;
    fields->addWidget(lbFrom_);
    fields->addWidget(edUser_, 1);
    fields->addWidget(new QLabel(QStringLiteral("Date/Time:"), this));
    fields->addWidget(edTime_, 1);
    auto* lower = new QWidget(this);
    auto* lowerLayout = new QVBoxLayout(lower);
    lowerLayout->setContentsMargins(0, 0, 0, 0);
    lowerLayout->addLayout(fields);
    lowerLayout->addWidget(view_, 1);
    auto* split = new QSplitter(Qt::Vertical, this);
    split->addWidget(grid_);
    split->addWidget(lower);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(split, 1);
    resize(760, 520);

    // activated fires only on a user's choice, not on setCurrentIndex. This is why showEvent calls
    // model_.select itself.
    connect(cbUser_, &QComboBox::activated, this, &TfrmHisMsg::entryChosen);
    connect(grid_->selectionModel(), &QItemSelectionModel::currentRowChanged, this, &TfrmHisMsg::currentRowChanged);
    // A reset drops the table's current index, so the fields are refilled, or cleared, after every
    // reset.
    connect(&model_, &QAbstractItemModel::modelReset, this, &TfrmHisMsg::currentRowChanged);
    connect(btnFind_, &QPushButton::clicked, this, &TfrmHisMsg::findNext);
    connect(edFind_, &QLineEdit::returnPressed, this, &TfrmHisMsg::findNext);
    connect(btnClear_, &QPushButton::clicked, this, &TfrmHisMsg::clearClick);
}

void TfrmHisMsg::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only the first show applies the filter. A later show returns here and leaves the chosen
    // partner and the rows as they are.
    if (shownOnce_)
        return;
    shownOnce_ = true;
    // The filter is applied when the window first becomes visible; later openers only
    // bring it forward.
    if (filter_.isEmpty()) {
        cbUser_->setCurrentIndex(0);
        // With no filter, the combo shows its first entry while the model selects every user.
        model_.select(HistoryModel::kAllUsers);
    } else {
        // The match is exact and case-sensitive. A partner missing from the list gives -1, which
        // leaves the combo empty and passes an empty string to select.
        cbUser_->setCurrentIndex(cbUser_->findText(filter_, Qt::MatchExactly | Qt::MatchCaseSensitive));
        model_.select(cbUser_->currentIndex() < 0 ? QString() : filter_);
    }
}

void TfrmHisMsg::entryChosen(int index)
{
    // An index below zero selects with an empty string, the same as an unknown filter in
    // showEvent.
    model_.select(index < 0 ? QString() : cbUser_->itemText(index));
}

int TfrmHisMsg::currentRow() const
{
    // Returns -1 when the table has no current index, for example right after a model reset.
    return grid_->currentIndex().isValid() ? grid_->currentIndex().row() : -1;
}

void TfrmHisMsg::goToRow(int row)
{
    // When the index is out of range, the selection is cleared and currentRowChanged is called
    // directly. Without the direct call, the fields would keep their old text when no current row
    // existed before, because the selection model then emits nothing.
    if (row < 0 || row >= model_.rowCount()) {
        grid_->setCurrentIndex({});
        currentRowChanged();
        return;
    }
    // The row is made current through its UserTitle cell. The currentRowChanged connection then
    // fills the fields.
    grid_->setCurrentIndex(model_.index(row, HistoryModel::UserTitle));
    grid_->scrollTo(grid_->currentIndex());
}

void TfrmHisMsg::currentRowChanged()
{
    // The view is cleared first, so both the empty case and a shown row start from a blank
    // message.
    view_->clear();
    const int row = currentRow();
    if (row < 0 || row >= model_.rowCount()) {
        edUser_->clear();
        edTime_->clear();
        return;
    }
    const auto& r = model_.row(row);
    // Rows marked received show FROM; rows the user sent show TO.
    lbFrom_->setText(r.received ? QStringLiteral("FROM") : QStringLiteral("TO"));
    edUser_->setText(r.user);
    edTime_->setText(r.sendTime);
    // A row without a stored font is drawn in MessageFont::offlineBody().
    view_->AppendText(r.msg, r.font.value_or(MessageFont::offlineBody()));
}

void TfrmHisMsg::findNext()
{
    const QString text = edFind_->text();
    grid_->setUpdatesEnabled(false);
    // The search starts from the current row, which is -1 when nothing is selected. The model's
    // result is -1 when nothing further matches.
    const int found = model_.findNext(text, currentRow());
    grid_->setUpdatesEnabled(true);
    if (found >= 0) {
        goToRow(found);
        return;
    }
    MessageBoxes::show(this, UserNotices::BoxKind::Information, QStringLiteral("No more results"));
    // After the notice, the table jumps back to row 0. On an empty model, goToRow(0) is out of
    // range and clears the fields instead.
    goToRow(0);
}

void TfrmHisMsg::clearClick()
{
    // The question names the selected partner, or all users when the model's selection is
    // kAllUsers.
    const QString question = model_.selected() == HistoryModel::kAllUsers
                                 ? QStringLiteral("Clear all messages of all users?")
                                 : QStringLiteral("Clear all messages from and to %1?").arg(model_.selected());
    MessageBoxes::show(this, UserNotices::BoxKind::Confirm, question,
                       [this](bool yes) {
                           // Only a yes answer clears anything; closing or refusing the box leaves
                           // the rows untouched.
                           if (yes)
                               model_.clearSelected();
                       });
}

} // namespace oskel::client::ui
