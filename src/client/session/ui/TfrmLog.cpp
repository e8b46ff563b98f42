/*
 * Builds the sign-in dialog in code, fills it from the settings store and the password store, and
 * turns a confirmed form into a SignInRequest. The constructor lays out and wires the widgets.
 * FormCreate then loads the saved values. On the first show, showEvent chooses the focus or an
 * automatic sign-in from the dialog's tag. btnLogClick is the only path that accepts: it checks
 * the user, server, port and proxy, writes the proxy settings and proxy password back, fills
 * request_ and closes with Accepted. Timer1 lets an automatic sign-in run that same path a moment
 * after the dialog appears.
 */
#include "client/session/ui/TfrmLog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "client/session/PasswordStore.h"
#include "client/session/SettingsStore.h"
#include "client/session/ui/MessageBoxes.h"
#include "client/session/ui/Pictures.h"

namespace oskel::client::ui {

namespace {
// A decimal port 1..65535, or 0.
quint16 portOf(const QString& text)
{
    bool ok = false;
    // Base 10 means a leading zero is read as a decimal digit. toInt fails on an empty or
    // non-numeric string, which leaves ok false.
    const int v = text.trimmed().toInt(&ok, 10);
    // Zero doubles as the refusal value, so callers treat 0 as invalid: "70000" and "-1" give 0,
    // and " 7412 " gives 7412.
    return ok && v > 0 && v <= 65535 ? static_cast<quint16>(v) : 0;
}
} // namespace

TfrmLog::TfrmLog(TdmMain& core, Tag tag, QWidget* parent) : QDialog(parent), core_(core), tag_(tag)
{
    setObjectName(QStringLiteral("frmLog"));
    setWindowTitle(QStringLiteral("Sign In"));
    setWindowIcon(Pictures::appIcon());
    // Asks the window manager for only a title bar, without the usual window buttons, so the
    // dialog is left through Sign In or Cancel.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);

    // Creates a line edit owned by the dialog, stores it in the given member and returns it, so
    // each addRow call both builds and keeps the field; the object name makes each field findable
    // by name.
    auto make = [this](QLineEdit*& e, const char* name) {
        e = new QLineEdit(this);
        e->setObjectName(QString::fromLatin1(name));
        return e;
    };
    auto* top = new QFormLayout;
    top->addRow(QStringLiteral("Username"), make(edtUserID, "edtUserID"));
    top->addRow(QStringLiteral("Password"), make(edtPassWd, "edtPassWd"));
    edtPassWd->setEchoMode(QLineEdit::Password);
    cbRemPass = new QCheckBox(QStringLiteral("Remember my password"), this);
    cbRemPass->setObjectName(QStringLiteral("cbRemPass"));
    top->addRow(QString(), cbRemPass);

    btnLog = new QPushButton(QStringLiteral("Sign In"), this);
    btnLog->setObjectName(QStringLiteral("btnLog"));
    btnLog->setDefault(true);
    btnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    btnAdvSetup = new QPushButton(QStringLiteral("Connection"), this);
    btnAdvSetup->setObjectName(QStringLiteral("btnAdvSetup"));
    // Checkable, so that the button's pressed state mirrors whether the connection panel is shown;
    // showConnectionPanel keeps the two in step.
    btnAdvSetup->setCheckable(true);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(btnAdvSetup);
    buttons->addStretch();
    buttons->addWidget(btnLog);
    buttons->addWidget(btnCancel);

    pnlConnection = new QWidget(this);
    pnlConnection->setObjectName(QStringLiteral("pnlConnection"));
    auto* conn = new QFormLayout;
    conn->setContentsMargins(0, 0, 0, 0);
    conn->addRow(QStringLiteral("Server"), make(edtServer, "edtServer"));
    conn->addRow(QStringLiteral("Port:"), make(edtPort, "edtPort"));
    gbProxy = new QGroupBox(QStringLiteral("Proxy Support"), pnlConnection);
    cbProxy = new QCheckBox(QStringLiteral("Use Proxy Server"), gbProxy);
    cbProxy->setObjectName(QStringLiteral("cbProxy"));
    cbbProxyStyle = new QComboBox(gbProxy);
    cbbProxyStyle->setObjectName(QStringLiteral("cbbProxyStyle"));
    cbbProxyStyle->addItems({QStringLiteral("SOCKS4"), QStringLiteral("SOCKS4A"), QStringLiteral("SOCKS5")});
    // SOCKS5 is preselected. FormCreate replaces it when a saved ProxyStyle matches one of the
    // three item texts, and btnLogClick maps the indices 0, 1 and 2 to Socks4, Socks4A and Socks5.
    cbbProxyStyle->setCurrentIndex(2);
    auto* proxy = new QFormLayout(gbProxy);
    proxy->addRow(cbProxy);
    proxy->addRow(QStringLiteral("Type:"), cbbProxyStyle);
    proxy->addRow(QStringLiteral("Server:"), make(edtProxyAdd, "edtProxyAdd"));
    proxy->addRow(QStringLiteral("Port:"), make(edtProxyPort, "edtProxyPort"));
    proxy->addRow(QStringLiteral("Username:"), make(edtProxyUser, "edtProxyUser"));
    proxy->addRow(QStringLiteral("Password:"), make(edtProxyPass, "edtProxyPass"));
    edtProxyPass->setEchoMode(QLineEdit::Password);
    auto* connBox = new QVBoxLayout(pnlConnection);
    connBox->setContentsMargins(0, 0, 0, 0);
    connBox->addLayout(conn);
    connBox->addWidget(gbProxy);
    // Stays hidden until the Connection button, a connect failure, or a missing or bad field in
    // btnLogClick opens it.
    pnlConnection->hide();

    auto* all = new QVBoxLayout(this);
    all->addLayout(top);
    all->addLayout(buttons);
    all->addWidget(pnlConnection);
    all->addStretch();
    // A fixed size makes the dialog shrink and grow with the connection panel instead of keeping
    // empty space while the panel is hidden.
    all->setSizeConstraint(QLayout::SetFixedSize);

    connect(btnLog, &QPushButton::clicked, this, &TfrmLog::btnLogClick);
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(btnAdvSetup, &QPushButton::clicked, this, &TfrmLog::btnAdvSetupClick);
    connect(cbProxy, &QCheckBox::toggled, this, &TfrmLog::cbProxyClick);
    connect(edtUserID, &QLineEdit::returnPressed, this, [this] { edtPassWd->setFocus(); });
    // A single 10 ms shot defers the automatic sign-in until the dialog has been shown.
    // btnLogClick stops the timer, so a click during that wait does not lead to a second run.
    Timer1.setSingleShot(true);
    Timer1.setInterval(10);
    connect(&Timer1, &QTimer::timeout, this, &TfrmLog::btnLogClick);

    // Runs only after every widget exists, since FormCreate writes into them.
    FormCreate();
}

void TfrmLog::FormCreate()
{
    // The first argument of GetSetting is empty for settings not tied to a user, and is the user
    // id for REMPASSWD and AUTOLOG.
    SettingsStore& s = core_.settings();
    const QString none;
    edtServer->setText(s.GetSetting(none, QStringLiteral("SERVER"), none));
    // 7412 is the port shown when none was saved.
    edtPort->setText(s.GetSetting(none, QStringLiteral("PORT"), QStringLiteral("7412")));
    edtUserID->setText(s.GetSetting(none, QStringLiteral("USERID"), none));
    edtProxyAdd->setText(s.GetSetting(none, QStringLiteral("ProxyAdd"), none));
    edtProxyPort->setText(s.GetSetting(none, QStringLiteral("ProxyPort"), none));
    edtProxyUser->setText(s.GetSetting(none, QStringLiteral("ProxyUser"), none));
    // The proxy password is looked up only when a proxy user was saved, since proxyKey is built
    // from that user and the proxy address.
    if (!edtProxyUser->text().trimmed().isEmpty())
        edtProxyPass->setText(core_.passwordStore().load(proxyKey()));
    // findText returns -1 for an unknown or empty saved style, and the SOCKS5 default then stays.
    const int style = cbbProxyStyle->findText(s.GetSetting(none, QStringLiteral("ProxyStyle"), none));
    if (style >= 0)
        cbbProxyStyle->setCurrentIndex(style);
    const QString useProxy = s.GetSetting(none, QStringLiteral("Proxy"), QStringLiteral("0")).trimmed();
    // Both "1" and a case-insensitive "True" count as on; anything else, including the default
    // "0", leaves the proxy off.
    cbProxy->setChecked(useProxy == QLatin1String("1") ||
                        useProxy.compare(QLatin1String("True"), Qt::CaseInsensitive) == 0);
    // Called directly because setChecked emits toggled only when the state changes. Without this
    // call, a box that stays unchecked would leave the proxy fields enabled.
    cbProxyClick();

    const QString id = edtUserID->text();
    cbRemPass->setChecked(!id.trimmed().isEmpty() &&
                          s.GetSetting(id, QStringLiteral("REMPASSWD"), QStringLiteral("0")) == QLatin1String("1"));
    const bool autoLog = !id.trimmed().isEmpty() &&
                         s.GetSetting(id, QStringLiteral("AUTOLOG"), QStringLiteral("0")) == QLatin1String("1");
    // The user's password is filled in when it is remembered or when automatic sign-in is set for
    // that user id.
    if ((cbRemPass->isChecked() || autoLog) && !id.trimmed().isEmpty())
        edtPassWd->setText(core_.passwordStore().load(id));

    // After a sign-in that failed, what the user typed comes back.
    if (const auto& typed = core_.unconfirmedRequest()) {
        // These values override the loaded ones, including the remember flag; the proxy fields
        // keep what FormCreate loaded.
        edtUserID->setText(typed->userId);
        edtPassWd->setText(typed->password);
        cbRemPass->setChecked(typed->remember);
        edtServer->setText(typed->host);
        edtPort->setText(QString::number(typed->port));
    }
}

void TfrmLog::showEvent(QShowEvent* event)
{
    // The base handler always runs. The rest runs only on the first show, so showing the dialog
    // again neither moves it nor starts another automatic sign-in.
    QDialog::showEvent(event);
    if (shownOnce_)
        return;
    shownOnce_ = true;
    // Centres the dialog over a visible parent by moving its centre onto the parent's centre; with
    // a hidden parent, the window manager places it.
    if (parentWidget() && parentWidget()->isVisible())
        move(parentWidget()->geometry().center() - rect().center());
    switch (tag_) {
    case AtStart:
        // Signs in automatically only when a user id is filled in and that user's AUTOLOG is "1".
        // The timer then calls btnLogClick, which still checks every field.
        if (!edtUserID->text().trimmed().isEmpty() &&
            core_.settings().GetSetting(edtUserID->text(), QStringLiteral("AUTOLOG"), QStringLiteral("0")) ==
                QLatin1String("1"))
            Timer1.start();
        break;
    case AfterConnectFailure:
        showConnectionPanel(true);
        edtServer->setFocus();
        break;
    case BySignOut: // no automatic sign-in; the remembered user and options are shown
    case ByUser:
        // An empty user id gets the focus; otherwise the password field gets it.
        if (edtUserID->text().isEmpty())
            edtUserID->setFocus();
        else
            edtPassWd->setFocus();
        break;
    }
}

QString TfrmLog::proxyKey() const
{
    // For proxy user "u1" and proxy address " p1 ", the key is "socks:u1@p1". Both parts are
    // trimmed, so FormCreate and btnLogClick build the same key from the same fields.
    return QStringLiteral("socks:") + edtProxyUser->text().trimmed() + QLatin1Char('@') + edtProxyAdd->text().trimmed();
}

bool TfrmLog::connectionPanelShown() const
{
    // Uses isHidden rather than isVisible, so the answer is right even before the dialog itself
    // has been shown.
    return !pnlConnection->isHidden();
}

void TfrmLog::showConnectionPanel(bool show)
{
    pnlConnection->setVisible(show);
    btnAdvSetup->setChecked(show);
}

void TfrmLog::btnAdvSetupClick()
{
    showConnectionPanel(!connectionPanelShown());
}

void TfrmLog::cbProxyClick()
{
    const bool on = cbProxy->isChecked();
    // Only the proxy fields follow the box; the box itself stays enabled so that the proxy can be
    // turned back on.
    for (QWidget* w :
         {static_cast<QWidget*>(cbbProxyStyle), static_cast<QWidget*>(edtProxyAdd), static_cast<QWidget*>(edtProxyPort),
          static_cast<QWidget*>(edtProxyUser), static_cast<QWidget*>(edtProxyPass)})
        w->setEnabled(on);
}

void TfrmLog::btnLogClick()
{
    // Stops a pending automatic sign-in so that this run is the only one.
    Timer1.stop();
    const auto info = UserNotices::BoxKind::Information;
    // An empty user id stops here with an information box, and the dialog stays open.
    if (edtUserID->text().isEmpty()) {
        MessageBoxes::show(this, info, QStringLiteral("Please enter a User name"));
        return;
    }
    // A missing server or port opens the connection panel. An empty port is refilled with 7412 and
    // selected.
    if (edtServer->text().trimmed().isEmpty() || edtPort->text().trimmed().isEmpty()) {
        showConnectionPanel(true);
        if (edtPort->text().trimmed().isEmpty()) {
            edtPort->setText(QStringLiteral("7412"));
            edtPort->selectAll(); // what the user types replaces it
        }
        edtServer->setFocus();
        MessageBoxes::show(this, info, QStringLiteral("Please set server address and server port."));
        return;
    }
    // A port that is no number is refused here rather than sent as port 0.
    const quint16 port = portOf(edtPort->text());
    if (port == 0) {
        showConnectionPanel(true);
        edtPort->setFocus();
        MessageBoxes::show(this, UserNotices::BoxKind::Error,
                           QStringLiteral("'%1' is not a valid port number.").arg(edtPort->text()));
        return;
    }
    std::optional<ProxySettings> proxy;
    if (cbProxy->isChecked()) {
        const quint16 proxyPort = portOf(edtProxyPort->text());
        // With the proxy on, a bad proxy port or an empty proxy address refuses the sign-in; with
        // it off, the proxy fields are not checked.
        if (proxyPort == 0 || edtProxyAdd->text().trimmed().isEmpty()) {
            showConnectionPanel(true);
            edtProxyAdd->setFocus();
            MessageBoxes::show(this, UserNotices::BoxKind::Error,
                               QStringLiteral("Please set the proxy server's address and port."));
            return;
        }
        ProxySettings p;
        p.host = edtProxyAdd->text().trimmed();
        p.port = proxyPort;
        // Index 0 is SOCKS4 and 1 is SOCKS4A; any other index is SOCKS5, in the order the
        // constructor added the items.
        p.version = cbbProxyStyle->currentIndex() == 0   ? ProxySettings::Version::Socks4
                    : cbbProxyStyle->currentIndex() == 1 ? ProxySettings::Version::Socks4A
                                                         : ProxySettings::Version::Socks5;
        // Credentials go into the request only when there is a proxy user. The password is taken
        // untrimmed.
        if (!edtProxyUser->text().trimmed().isEmpty()) {
            p.user = edtProxyUser->text().trimmed();
            p.password = edtProxyPass->text();
        }
        proxy = p;
    }
    // The proxy settings are kept so the dialog shows them next time; the proxy password
    // where the user's password goes, and only when passwords are remembered.
    SettingsStore& s = core_.settings();
    s.SetSetting(QString(), QStringLiteral("Proxy"), cbProxy->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    s.SetSetting(QString(), QStringLiteral("ProxyAdd"), edtProxyAdd->text().trimmed());
    s.SetSetting(QString(), QStringLiteral("ProxyPort"), edtProxyPort->text().trimmed());
    s.SetSetting(QString(), QStringLiteral("ProxyUser"), edtProxyUser->text().trimmed());
    s.SetSetting(QString(), QStringLiteral("ProxyStyle"), cbbProxyStyle->currentText());
    // Without a proxy user nothing is saved or forgotten, since the key needs one. Otherwise the
    // proxy password is saved only when both Remember and the proxy are on, and is forgotten in
    // every other case.
    if (!edtProxyUser->text().trimmed().isEmpty()) {
        if (cbRemPass->isChecked() && cbProxy->isChecked())
            core_.passwordStore().save(proxyKey(), edtProxyPass->text());
        else
            core_.passwordStore().forget(proxyKey());
    }

    // request_ is filled only on this path, so after Accepted, request() holds a request whose
    // fields have all passed the checks above.
    request_.userId = edtUserID->text();
    request_.password = edtPassWd->text();
    // The user's own password is not stored here; only the remember flag travels in the request.
    request_.remember = cbRemPass->isChecked();
    request_.host = edtServer->text().trimmed(); // blanks around an address would only make the connect fail
    request_.port = port;
    request_.proxy = proxy;
    // Closes the dialog with Accepted, which the caller sees through the finished signal.
    accept();
}

} // namespace oskel::client::ui
