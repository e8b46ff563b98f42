#pragma once

#include <QDialog>
#include <QTimer>

#include "client/session/TdmMain.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QWidget;

namespace oskel::client::ui {

// The sign-in dialog: user id and password, and on a second panel the server and an
// optional SOCKS proxy. Its tag tells why it was opened (see Tag). On "Sign In" it checks
// the fields, stores the connection settings and closes with Accepted; request() then
// holds what the core needs.
class TfrmLog : public QDialog {
    Q_OBJECT
public:
    enum Tag { ByUser = 0, BySignOut = 1, AtStart = 2, AfterConnectFailure = 3 };

    TfrmLog(TdmMain& core, Tag tag, QWidget* parent = nullptr);

    SignInRequest request() const { return request_; }
    bool connectionPanelShown() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void FormCreate();
    void btnLogClick();
    void btnAdvSetupClick();
    void cbProxyClick();
    void showConnectionPanel(bool show);
    // The key under which the proxy password is kept in the password store.
    QString proxyKey() const;

    TdmMain& core_;
    Tag tag_;
    SignInRequest request_;
    QLineEdit* edtUserID = nullptr;
    QLineEdit* edtPassWd = nullptr;
    QCheckBox* cbRemPass = nullptr;
    QPushButton* btnLog = nullptr;
    QPushButton* btnCancel = nullptr;
    QPushButton* btnAdvSetup = nullptr;
    QWidget* pnlConnection = nullptr;
    QLineEdit* edtServer = nullptr;
    QLineEdit* edtPort = nullptr;
    QGroupBox* gbProxy = nullptr;
    QCheckBox* cbProxy = nullptr;
    QComboBox* cbbProxyStyle = nullptr;
    QLineEdit* edtProxyAdd = nullptr;
    QLineEdit* edtProxyPort = nullptr;
    QLineEdit* edtProxyUser = nullptr;
    QLineEdit* edtProxyPass = nullptr;
    QTimer Timer1;
    bool shownOnce_ = false;
};

} // namespace oskel::client::ui
