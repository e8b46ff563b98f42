#pragma once

#include <functional>

#include <QDialog>
#include <QPointer>
#include <QTimer>

#include "client/transfer/Transfer.h"

class QLabel;
class QLineEdit;
class QMessageBox;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace oskel::client {
}

namespace oskel::client::ui {

// The transfer window: a view on one Transfer. Page 0 shows a received offer and where it
// goes, page 1 what is sent to whom; the gauge and the status panels follow the
// transfer. Its questions are window-modal boxes; a transfer that failed in the middle
// says what happened and can go on from here with one click.
class TfrmTransfer : public QDialog {
    Q_OBJECT
public:
    TfrmTransfer(const SessionServices& session, Transfer& transfer, QWidget* parent = nullptr);
    ~TfrmTransfer() override;

    // Null once the transfer is gone (all transfers ended at a sign-in or sign-out).
    Transfer* transfer() const { return transfer_; }
    // Screen-shot mode: the picture's file is fixed and hidden, its offered name editable.
    void setScreenShot(const QString& localPath, const QString& offeredName);
    void setLocalFile(const QString& path);
    // Opens a folder in the desktop's file manager; replaced by tests.
    void setFolderOpener(std::function<void(const QString&)> opener) { openFolder_ = std::move(opener); }

    void btnOKClick();
    void btnCancelClick();
    void btnBrowsSendClick(); // "Select File"
    void btnBrowsRCVClick();  // "Save As"
    void reject() override;   // the close button

signals:
    // The transfer is over and the window has closed.
    void dismissed();

private:
    void buildPage0();
    void buildPage1();
    void showProgress();
    void showStatus();
    void ask(const QString& text, bool withCancel, std::function<void(Transfer::Answer)> done);
    void box(UserNotices::BoxKind kind, const QString& text);
    void closeRequested();
    void notifyTick();
    void takeFields();
    void chooseFile(bool thenOk);
    void chooseTarget(bool thenOk);

    SessionServices session_;
    QPointer<Transfer> transfer_;
    QStackedWidget* Notebook1 = nullptr;
    // Page 0, receive.
    QLabel* lbFileName = nullptr;
    QLabel* receiveSize_ = nullptr;
    QLabel* sendSize_ = nullptr;
    QLabel* txtFrom = nullptr;
    QPlainTextEdit* mmRec = nullptr;
    QLineEdit* edtRCVFileName = nullptr;
    QPushButton* btnBrowsRCV = nullptr;
    // Page 1, send.
    QLabel* txtTO = nullptr;
    QLineEdit* edtSendFileName = nullptr;
    QLineEdit* Edit1 = nullptr;
    QPushButton* btnBrowsSend = nullptr;
    QPlainTextEdit* mmSend = nullptr;
    // Always.
    QLabel* lbOutcome = nullptr; // what happened, in words
    QProgressBar* bar1 = nullptr;
    QPushButton* btnRetry = nullptr;
    QPushButton* btnOK = nullptr;
    QPushButton* btnCancel = nullptr;
    QLabel* spSpeed = nullptr;
    QLabel* spLeftTime = nullptr;
    QTimer tmNotify_;
    int notifyCount_ = 50;
    QPointer<QMessageBox> openBox_;
    std::function<void(const QString&)> openFolder_;
};

} // namespace oskel::client::ui
