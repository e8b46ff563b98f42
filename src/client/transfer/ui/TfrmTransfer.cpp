/*
 * Builds and drives a dialog that views one Transfer. A stacked widget holds a receive page and a
 * send page, and the constructor picks one by the transfer's mode; the gauge, outcome label,
 * buttons and status panels below are shared and follow the transfer's signals through
 * showProgress and showStatus. The constructor installs ask and box as the transfer's callbacks
 * for questions and message boxes, and the destructor clears them. Button clicks copy the edited
 * fields into the transfer with takeFields before calling ok, cancel or retry. Closing runs
 * through closeRequested, which waits for an open box to be answered, then hides the window and
 * emits dismissed.
 */
#include "client/transfer/ui/TfrmTransfer.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QStatusBar>
#include <QUrl>
#include <QVBoxLayout>

#include "client/session/IncomingFolder.h"
#include "client/session/UserSettings.h"
#include "client/session/ui/MessageBoxes.h"
#include "client/transfer/TransferNames.h"

namespace oskel::client::ui {

namespace {
// The gauge's steps: fine enough for a smooth bar, and files beyond 2 GiB still fit.
constexpr int kGaugeSteps = 10000;

// Captions sit top-right in the left grid column, so they line up with the first line of a tall
// field such as the message box.
QLabel* caption(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setAlignment(Qt::AlignRight | Qt::AlignTop);
    return l;
}
} // namespace

TfrmTransfer::TfrmTransfer(const SessionServices& session, Transfer& transfer, QWidget* parent)
    : QDialog(parent), session_(session), transfer_(&transfer)
{
    setObjectName(QStringLiteral("frmTransfer"));
    // Only a close button in the caption.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    resize(401, 279);

    Notebook1 = new QStackedWidget(this);
    Notebook1->setObjectName(QStringLiteral("Notebook1"));
    // Both pages must exist before the browse buttons are connected and the mode picks a page.
    // Page 0 (receive) gets index 0 and page 1 (send) gets index 1, which the setCurrentIndex
    // calls below rely on.
    buildPage0();
    buildPage1();

    lbOutcome = new QLabel(this);
    lbOutcome->setObjectName(QStringLiteral("lbOutcome"));
    lbOutcome->setWordWrap(true);
    lbOutcome->hide();
    bar1 = new QProgressBar(this);
    bar1->setObjectName(QStringLiteral("bar1"));
    // The bar counts in gauge steps, not bytes; showProgress scales the transfer's position into
    // this range.
    bar1->setRange(0, kGaugeSteps);
    bar1->setValue(0);
    bar1->hide();

    btnRetry = new QPushButton(this);
    btnRetry->setObjectName(QStringLiteral("btnRetry"));
    // Both labels lead to the same retry() call; only the wording differs by mode.
    btnRetry->setText(transfer.mode() == Transfer::Mode::Send ? QStringLiteral("Try Again") : QStringLiteral("Resume"));
    btnRetry->hide();
    btnOK = new QPushButton(QStringLiteral("OK"), this);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnRetry);
    buttons->addStretch(1);
    buttons->addWidget(btnOK);
    buttons->addWidget(btnCancel);

    auto* status = new QStatusBar(this);
    status->setSizeGripEnabled(false);
    spSpeed = new QLabel(status);
    spSpeed->setObjectName(QStringLiteral("spSpeed"));
    spLeftTime = new QLabel(status);
    spLeftTime->setObjectName(QStringLiteral("spLeftTime"));
    status->addWidget(spSpeed, 1);
    status->addWidget(spLeftTime, 1);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 0);
    layout->addWidget(Notebook1, 1);
    layout->addWidget(lbOutcome);
    layout->addWidget(bar1);
    layout->addLayout(buttons);
    layout->addWidget(status);

    connect(btnOK, &QPushButton::clicked, this, &TfrmTransfer::btnOKClick);
    connect(btnCancel, &QPushButton::clicked, this, &TfrmTransfer::btnCancelClick);
    // transfer_ is a QPointer, so it reads as null once the transfer has been destroyed, and the
    // click then only refreshes the panels.
    connect(btnRetry, &QPushButton::clicked, this, [this] {
        if (transfer_)
            transfer_->retry();
        showStatus();
    });
    connect(btnBrowsSend, &QPushButton::clicked, this, &TfrmTransfer::btnBrowsSendClick);
    connect(btnBrowsRCV, &QPushButton::clicked, this, &TfrmTransfer::btnBrowsRCVClick);

    // These callbacks capture this, which is why the destructor replaces them with empty functions
    // while the transfer still exists.
    transfer.setAsker([this](const QString& text, bool withCancel, std::function<void(Transfer::Answer)> done) {
        ask(text, withCancel, std::move(done));
    });
    transfer.setBoxes([this](UserNotices::BoxKind kind, const QString& text) { box(kind, text); });
    connect(&transfer, &Transfer::progressChanged, this, &TfrmTransfer::showProgress);
    connect(&transfer, &Transfer::statusChanged, this, &TfrmTransfer::showStatus);
    // The end of a transfer only needs the same refresh as a status change: the buttons, the
    // outcome text and the retry button.
    connect(&transfer, &Transfer::ended, this, &TfrmTransfer::showStatus);
    connect(&transfer, &Transfer::closeRequested, this, &TfrmTransfer::closeRequested);
    connect(&transfer, &Transfer::openFolderRequested, this, [this](const QString& folder) {
        // The opener set by setFolderOpener takes precedence; without one, the folder opens
        // through the desktop's URL handler.
        if (openFolder_)
            openFolder_(folder);
        else
            QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    });
    // When all transfers end together, their windows go with them.
    connect(&transfer, &QObject::destroyed, this, &QObject::deleteLater);

    if (transfer.mode() == Transfer::Mode::Send) {
        setWindowTitle(QStringLiteral("Send File"));
        Notebook1->setCurrentIndex(1);
        txtTO->setText(transfer.RecipientNames.join(QLatin1Char(',')));
        edtSendFileName->setText(transfer.localPath);
    } else {
        setWindowTitle(QStringLiteral("Receive File"));
        Notebook1->setCurrentIndex(0);
        lbFileName->setText(transfer.FileName);
        txtFrom->setText(transfer.SenderName);
        mmRec->setPlainText(transfer.message);
        edtRCVFileName->setText(QDir::toNativeSeparators(transfer.target));
        // Attention until the window comes to the foreground.
        tmNotify_.setInterval(100);
        connect(&tmNotify_, &QTimer::timeout, this, &TfrmTransfer::notifyTick);
        tmNotify_.start();
    }
    // Sets the initial button states and status text before the window is first shown.
    showStatus();
}

TfrmTransfer::~TfrmTransfer()
{
    // The transfer may already be gone, for example when all transfers end at once, and then there
    // is nothing to detach.
    if (transfer_) {
        transfer_->setAsker({});
        transfer_->setBoxes({});
    }
}

void TfrmTransfer::buildPage0()
{
    auto* page = new QWidget(Notebook1);
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(0, 0, 0, 0);
    lbFileName = new QLabel(page);
    lbFileName->setObjectName(QStringLiteral("lbFileName"));
    lbFileName->setTextInteractionFlags(Qt::TextSelectableByMouse);
    txtFrom = new QLabel(page);
    txtFrom->setObjectName(QStringLiteral("txtFrom"));
    mmRec = new QPlainTextEdit(page);
    mmRec->setObjectName(QStringLiteral("mmRec"));
    mmRec->setReadOnly(true);
    edtRCVFileName = new QLineEdit(page);
    edtRCVFileName->setObjectName(QStringLiteral("edtRCVFileName"));
    btnBrowsRCV = new QPushButton(QStringLiteral("Save As"), page);
    btnBrowsRCV->setObjectName(QStringLiteral("btnBrowsRCV"));
    grid->addWidget(caption(QStringLiteral("File Name:"), page), 0, 0);
    grid->addWidget(lbFileName, 0, 1, 1, 2);
    // This placeholder stays until showProgress sees a file size of zero or more.
    receiveSize_ = new QLabel(QStringLiteral("known when the download starts"), page);
    receiveSize_->setObjectName(QStringLiteral("lbRecvSize"));
    grid->addWidget(caption(QStringLiteral("Size:"), page), 1, 0);
    grid->addWidget(receiveSize_, 1, 1, 1, 2);
    grid->addWidget(caption(QStringLiteral("From:"), page), 2, 0);
    grid->addWidget(txtFrom, 2, 1, 1, 2);
    grid->addWidget(caption(QStringLiteral("Message:"), page), 3, 0);
    grid->addWidget(mmRec, 3, 1, 1, 2);
    grid->addWidget(caption(QStringLiteral("Target:"), page), 4, 0);
    grid->addWidget(edtRCVFileName, 4, 1);
    grid->addWidget(btnBrowsRCV, 4, 2);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(3, 1);
    Notebook1->addWidget(page);
}

void TfrmTransfer::buildPage1()
{
    auto* page = new QWidget(Notebook1);
    auto* grid = new QGridLayout(page);
    grid->setContentsMargins(0, 0, 0, 0);
    txtTO = new QLabel(page);
    txtTO->setObjectName(QStringLiteral("txtTO"));
    txtTO->setWordWrap(true);
    edtSendFileName = new QLineEdit(page);
    edtSendFileName->setObjectName(QStringLiteral("edtSendFileName"));
    Edit1 = new QLineEdit(page);
    Edit1->setObjectName(QStringLiteral("Edit1"));
    // Shown only in screen-shot mode, where it holds the editable offered name.
    Edit1->hide();
    btnBrowsSend = new QPushButton(QStringLiteral("Select File"), page);
    btnBrowsSend->setObjectName(QStringLiteral("btnBrowsSend"));
    mmSend = new QPlainTextEdit(page);
    mmSend->setObjectName(QStringLiteral("mmSend"));
    grid->addWidget(caption(QStringLiteral("To:"), page), 0, 0);
    grid->addWidget(txtTO, 0, 1, 1, 2);
    grid->addWidget(caption(QStringLiteral("File Name:"), page), 1, 0);
    auto* names = new QHBoxLayout;
    names->addWidget(edtSendFileName);
    names->addWidget(Edit1);
    grid->addLayout(names, 1, 1);
    grid->addWidget(btnBrowsSend, 1, 2);
    sendSize_ = new QLabel(page);
    sendSize_->setObjectName(QStringLiteral("lbSendSize"));
    grid->addWidget(caption(QStringLiteral("Size:"), page), 2, 0);
    grid->addWidget(sendSize_, 2, 1, 1, 2);
    grid->addWidget(caption(QStringLiteral("Message:"), page), 3, 0);
    grid->addWidget(mmSend, 3, 1, 1, 2);
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(3, 1);
    // The size of the file chosen, as the user picks or types it.
    connect(edtSendFileName, &QLineEdit::textChanged, this, [this](const QString& path) {
        // The size appears only for an existing regular file, so a folder or a half-typed path
        // clears it. For example, 1,500,000 bytes reads as "1.5 MB" in SI units with one decimal.
        const QFileInfo file(path.trimmed());
        sendSize_->setText(file.isFile() ? QLocale().formattedDataSize(file.size(), 1, QLocale::DataSizeSIFormat)
                                         : QString());
    });
    Notebook1->addWidget(page);
}

void TfrmTransfer::setScreenShot(const QString& localPath, const QString& offeredName)
{
    if (!transfer_)
        return;
    transfer_->IsScreenShot = true;
    transfer_->localPath = localPath;
    transfer_->offeredName = offeredName;
    // The hidden field still carries the picture's path, which takeFields reads back at OK.
    edtSendFileName->setText(localPath);
    edtSendFileName->hide();
    Edit1->setText(offeredName);
    Edit1->show();
    btnBrowsSend->hide();
}

void TfrmTransfer::setLocalFile(const QString& path)
{
    // The path is shown with native separators; takeFields converts it back before storing it.
    edtSendFileName->setText(QDir::toNativeSeparators(path));
}

// Runs at OK time, so any edit made after the window opened reaches the transfer.
void TfrmTransfer::takeFields()
{
    if (!transfer_)
        return;
    if (transfer_->mode() == Transfer::Mode::Send) {
        transfer_->localPath = QDir::fromNativeSeparators(edtSendFileName->text().trimmed());
        transfer_->message = mmSend->toPlainText();
        if (transfer_->IsScreenShot)
            transfer_->offeredName = Edit1->text().trimmed();
    } else {
        transfer_->target = QDir::fromNativeSeparators(edtRCVFileName->text().trimmed());
    }
}

void TfrmTransfer::btnOKClick()
{
    // A busy transfer ignores OK, so repeated clicks start nothing twice.
    if (!transfer_ || transfer_->busy())
        return;
    takeFields();
    // Without a file or a target the chooser comes first, then OK goes on.
    if (transfer_->mode() == Transfer::Mode::Send && transfer_->localPath.isEmpty()) {
        chooseFile(true);
        return;
    }
    if (transfer_->mode() == Transfer::Mode::Receive && transfer_->target.isEmpty()) {
        chooseTarget(true);
        return;
    }
    transfer_->ok();
    showStatus();
}

void TfrmTransfer::btnCancelClick()
{
    tmNotify_.stop();
    // The transfer requests the close itself once it has stopped, so the window is not closed
    // here.
    if (transfer_ && (transfer_->busy() || transfer_->running())) {
        transfer_->cancel(); // the transfer asks for the window to close
        return;
    }
    closeRequested();
}

void TfrmTransfer::reject()
{
    // The close button (and Escape) hides the window; a running transfer goes on and
    // reports its end, a failed one can still be resumed when the window shows again.
    tmNotify_.stop();
    // A transfer that is idle and cannot be retried has nothing more to show, so the window is
    // dismissed instead of merely hidden.
    if (transfer_ && !transfer_->busy() && !transfer_->canRetry()) {
        closeRequested();
        return;
    }
    QDialog::reject();
}

void TfrmTransfer::btnBrowsSendClick()
{
    chooseFile(false);
}

void TfrmTransfer::chooseFile(bool thenOk)
{
    // The dialog is deleted on close and reports only through fileSelected, so a cancelled chooser
    // does nothing.
    auto* dlg = new QFileDialog(this, QStringLiteral("Open file"), QString(), QStringLiteral("All files (*)"));
    dlg->setObjectName(QStringLiteral("dlgSelectFile"));
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setFileMode(QFileDialog::ExistingFile);
    dlg->setAcceptMode(QFileDialog::AcceptOpen);
    connect(dlg, &QFileDialog::fileSelected, this, [this, thenOk](const QString& file) {
        setLocalFile(file);
        if (thenOk)
            btnOKClick();
    });
    dlg->open();
}

void TfrmTransfer::btnBrowsRCVClick()
{
    chooseTarget(false);
}

void TfrmTransfer::chooseTarget(bool thenOk)
{
    if (!transfer_)
        return;
    // The incoming folder is used as the start directory only if the returned path is non-empty
    // and exists.
    const QString folder = IncomingFolder::ensure(session_.settings);
    auto* dlg = new QFileDialog(this, QStringLiteral("Save file"), QString(), QStringLiteral("All files (*)"));
    dlg->setObjectName(QStringLiteral("dlgSaveFile"));
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setAcceptMode(QFileDialog::AcceptSave);
    if (!folder.isEmpty() && QDir(folder).exists())
        dlg->setDirectory(folder);
    // Proposes a name derived from the offered file name.
    dlg->selectFile(TransferNames::receivedFileName(transfer_->FileName));
    connect(dlg, &QFileDialog::fileSelected, this, [this, thenOk](const QString& file) {
        // The choice lands in the field; with thenOk set, btnOKClick's takeFields then copies it
        // into the transfer.
        edtRCVFileName->setText(QDir::toNativeSeparators(file));
        if (thenOk)
            btnOKClick();
    });
    dlg->open();
}

void TfrmTransfer::showProgress()
{
    if (!transfer_)
        return;
    const TransferProgress& p = transfer_->progress();
    // A negative size means it is not yet known, so the placeholder stays.
    if (transfer_->fileSize() >= 0)
        receiveSize_->setText(QLocale().formattedDataSize(transfer_->fileSize(), 1, QLocale::DataSizeSIFormat));
    if (!bar1->isVisible())
        bar1->show();
    const qint64 max = p.maximum();
    // The product is computed in qint64 before the cast, so the result stays at or below
    // kGaugeSteps when value does not exceed max. Example: 3,000,000,000 of 6,000,000,000 bytes
    // gives 30,000,000,000,000 / 6,000,000,000 = 5000. A maximum of zero shows an empty bar.
    bar1->setValue(max > 0 ? static_cast<int>(p.value() * kGaugeSteps / max) : 0);
    spSpeed->setText(p.speedText());
    spLeftTime->setText(p.timeLeftText());
    // While data moves, OK is off, Cancel is on, and an earlier failure and its retry button are
    // hidden.
    if (transfer_->running()) {
        btnCancel->setEnabled(true);
        btnOK->setEnabled(false);
        lbOutcome->hide();
        btnRetry->hide();
    }
}

void TfrmTransfer::showStatus()
{
    if (!transfer_)
        return;
    const bool busy = transfer_->busy();
    // The status text goes to the speed panel unless a running transfer has a speed to show there.
    if (!transfer_->running() || transfer_->progress().speedText().isEmpty())
        spSpeed->setText(transfer_->status());
    if (!busy)
        spLeftTime->clear();
    btnOK->setEnabled(!busy);
    const QString failure = transfer_->failure();
    lbOutcome->setText(failure);
    // A failure is shown only once the transfer is no longer busy.
    lbOutcome->setVisible(!failure.isEmpty() && !busy);
    btnRetry->setVisible(transfer_->canRetry());
    // A window that was hidden by its close button shows again when a retry becomes possible.
    if (transfer_->canRetry() && !isVisible())
        show(); // a transfer that failed behind a closed window comes back to say so
}

void TfrmTransfer::ask(const QString& text, bool withCancel, std::function<void(Transfer::Answer)> done)
{
    if (!isVisible())
        show();
    // With cancel, the box is a Yes/No/Cancel question; without it, a Yes/No warning.
    auto* q = new QMessageBox(
        withCancel ? QMessageBox::Question : QMessageBox::Warning,
        MessageBoxes::caption(withCancel ? UserNotices::BoxKind::Confirm : UserNotices::BoxKind::Warning), text,
        withCancel ? QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel : QMessageBox::Yes | QMessageBox::No,
        this);
    q->setObjectName(QStringLiteral("question"));
    q->setAttribute(Qt::WA_DeleteOnClose);
    q->setWindowModality(Qt::WindowModal);
    // Closing the box without a button (Escape or the caption) leaves no clicked button. That maps
    // to Cancel when cancel was offered, otherwise to No.
    connect(q, &QMessageBox::finished, this, [q, withCancel, done] {
        const auto button = q->standardButton(q->clickedButton());
        done(button == QMessageBox::Yes  ? Transfer::Answer::Yes
             : button == QMessageBox::No ? Transfer::Answer::No
             : withCancel                ? Transfer::Answer::Cancel
                                         : Transfer::Answer::No);
    });
    q->open();
}

void TfrmTransfer::box(UserNotices::BoxKind kind, const QString& text)
{
    if (!isVisible())
        show();
    // The box is kept so that closeRequested can wait until it is answered.
    openBox_ = MessageBoxes::show(this, kind, text);
}

void TfrmTransfer::closeRequested()
{
    // The last box is answered before the window goes.
    if (openBox_ && openBox_->isVisible()) {
        // UniqueConnection means repeated close requests queue only one re-entry. When the box
        // finishes, closeRequested runs again and finds it gone.
        connect(openBox_, &QDialog::finished, this, &TfrmTransfer::closeRequested, Qt::UniqueConnection);
        return;
    }
    tmNotify_.stop();
    hide();
    emit dismissed();
}

void TfrmTransfer::notifyTick()
{
    // Once the user brings the window forward, the reminders stop for good.
    if (isActiveWindow()) {
        tmNotify_.stop();
        return;
    }
    // notifyCount_ starts at 50, so the first tick already alerts. After that, 50 ticks return
    // early and the 51st alerts, which is about every 5.1 s.
    if (++notifyCount_ <= 50)
        return;
    notifyCount_ = 0;
    QApplication::alert(this);
    session_.notices.sound(QStringLiteral("Sent.wav"));
}

} // namespace oskel::client::ui
