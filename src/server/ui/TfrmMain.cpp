/*
 * The server manager's main window builds four pages: server controls with configuration and log,
 * active users, departments and users. It loads the settings into the controls. On Start it copies
 * the controls into a copy of the settings, hands that copy to the core, and keeps and saves it
 * only once the core has started. Core events arrive through ServerEvents' arrived signal and are
 * drained in takeEvents. The directory is reread through the administration after each edit and on
 * a two-second poll. While the core runs, closing hides the window to the tray, and quitting_ lets
 * the final close through.
 */
#include "server/ui/TfrmMain.h"

#include <climits>

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QSpinBox>
#include <QStandardPaths>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include "protocol/TimeStamp.h"
#include "server/ui/ActiveUsersModel.h"
#include "server/ui/DirectoryModels.h"
#include "server/ui/Pictures.h"
#include "server/ui/ServerEvents.h"
#include "server/ui/ServerTexts.h"
#include "server/ui/TfrmDelDept.h"
#include "server/ui/TfrmGroup.h"
#include "server/ui/TfrmUser.h"

namespace oskel::server::ui {

namespace {
// Every grid is read-only with single-row selection. The row height follows the font plus 8
// pixels, and the object name makes the view findable by name.
QTableView* gridView(const char* objectName)
{
    auto* v = new QTableView;
    v->setObjectName(objectName);
    v->setSelectionBehavior(QAbstractItemView::SelectRows);
    v->setSelectionMode(QAbstractItemView::SingleSelection);
    v->setEditTriggers(QAbstractItemView::NoEditTriggers);
    v->setAlternatingRowColors(true);
    v->verticalHeader()->hide();
    v->verticalHeader()->setDefaultSectionSize(v->fontMetrics().height() + 8);
    v->horizontalHeader()->setHighlightSections(false);
    return v;
}

QPushButton* button(const char* objectName, const QString& text)
{
    auto* b = new QPushButton(text);
    b->setObjectName(objectName);
    return b;
}

QSpinBox* spinBox(const char* objectName, int min, int max)
{
    auto* s = new QSpinBox;
    s->setObjectName(objectName);
    s->setRange(min, max);
    return s;
}

// A byte count shown in megabytes; a value that the spin box shows unchanged keeps
// the exact figure of the settings file.
constexpr std::uint64_t kMB = 1'000'000;
// Rounds to the nearest megabyte and caps at INT_MAX, the spin box's range. For example, 1,499,999
// bytes gives (1,499,999 + 500,000) / 1,000,000 = 1, and 1,500,000 gives 2.
int toMB(std::uint64_t bytes)
{
    return static_cast<int>(std::min<std::uint64_t>((bytes + kMB / 2) / kMB, INT_MAX));
}
// A box still showing what toMB produced keeps the exact byte figure. A stored 1,234,567 shows as
// 1 and, left untouched, stays 1,234,567 instead of becoming 1,000,000. Any other value is taken
// as whole megabytes.
std::uint64_t fromMB(const QSpinBox* box, std::uint64_t before)
{
    return box->value() == toMB(before) ? before : static_cast<std::uint64_t>(box->value()) * kMB;
}

// Flood limits in the window are in kilobytes (1,000 bytes) per second.
constexpr std::uint64_t kKB = 1000;
// Same rounding in kilobytes: 2,499 bytes shows as 2 KB and 2,500 as 3 KB.
int toKB(std::uint64_t bytes)
{
    return static_cast<int>(std::min<std::uint64_t>((bytes + kKB / 2) / kKB, INT_MAX));
}
// Keeps the stored figure unless the box was moved away from what toKB showed, as fromMB does.
std::uint64_t fromKB(const QSpinBox* box, std::uint64_t before)
{
    return box->value() == toKB(before) ? before : static_cast<std::uint64_t>(box->value()) * kKB;
}

// The time stamp that starts each line the window itself writes into the log.
QString now()
{
    return QString::fromStdString(protocol::formatTimeStamp(protocol::DateTime::now()));
}
} // namespace

// The order of the steps matters. The pages must exist before buildMenus, whose View actions
// switch to them. loadSettingsIntoControls fills widgets the pages created. showState uses
// actStart_ and actStop_ from buildMenus and tray_ from buildTray, which stays null without a
// tray. reloadDirectory needs the models and memLog_.
TfrmMain::TfrmMain(ServerCore& core, ServerEvents& events, Database& adminDb, DirectoryAdmin& admin,
                   ServerSettings settings, std::string configPath, QWidget* parent)
    : QMainWindow(parent), core_(core), events_(events), adminDb_(adminDb), admin_(admin),
      settings_(std::move(settings)), configPath_(std::move(configPath))
{
    setObjectName("TfrmMain");
    setWindowTitle("Oskel Server Manager");
    setWindowIcon(serverIcon(false));

    pcMain_ = new QTabWidget;
    pcMain_->setObjectName("pcMain");
    pcMain_->addTab(serverPage_ = buildServerPage(), "Server");
    pcMain_->addTab(activePage_ = buildActiveUsersPage(), "Active Users");
    pcMain_->addTab(deptPage_ = buildDepartmentPage(), "Department");
    pcMain_->addTab(usersPage_ = buildUsersPage(), "Users");
    setCentralWidget(pcMain_);

    lblStatus_ = new QLabel("Server status:");
    lblStatus_->setObjectName("lblStatus");
    lblReason_ = new QLabel;
    lblReason_->setObjectName("lblReason");
    statusBar()->addWidget(lblStatus_);
    statusBar()->addWidget(lblReason_, 1);

    buildMenus();
    buildTray();
    loadSettingsIntoControls();
    showState(false);
    // Replaces the stopped text that showState just wrote, so the label shows no state until a
    // start or stop.
    lblStatus_->setText("Server status:");
    updateOnlineCount();
    reloadDirectory();

    // takeEvents takes everything queued so far, so one arrived signal can carry many log lines
    // and user changes.
    connect(&events_, &ServerEvents::arrived, this, &TfrmMain::takeEvents);
    // Other tools (the command line, a second window) may change the directory.
    auto* poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, [this] {
        try {
            // The whole directory is reread only when the database reports a possible change. A
            // failure is swallowed so the timer keeps running.
            if (adminDb_.directoryMayHaveChanged())
                reloadDirectory();
        } catch (const std::exception&) {
            // The database is busy or away; the next tick tries again.
        }
    });
    // Every 2,000 ms, for as long as the window lives, since the window is the timer's parent.
    poll->start(2000);
    resize(820, 560);
}

TfrmMain::~TfrmMain() = default;

// Start and Stop sit beside the listening addresses, above tabs holding the configuration at index
// 0 and the service log at index 1. The View menu selects tabs by those indexes.
QWidget* TfrmMain::buildServerPage()
{
    auto* page = new QWidget;
    btnStart_ = button("btnStart", "Start");
    btnStart_->setIcon(startIcon());
    btnStop_ = button("btnStop", "Stop");
    btnStop_->setIcon(stopIcon());
    for (auto* b : {btnStart_, btnStop_}) {
        b->setIconSize(QSize(24, 24));
        b->setMinimumWidth(96);
    }
    connect(btnStart_, &QPushButton::clicked, this, [this] { startServer(); });
    // The button asks before stopping. Only exitFromTray stops without asking, after asking its
    // own question.
    connect(btnStop_, &QPushButton::clicked, this, [this] { stopServer(true); });

    lblAddress_ = new QLabel;
    lblAddress_->setObjectName("lblAddress");
    // Addresses can be selected with the mouse and copied.
    lblAddress_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* addressCaption = new QLabel("Server address:");
    addressCaption->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    lblAddress_->setAlignment(Qt::AlignTop | Qt::AlignLeft);

    auto* top = new QHBoxLayout;
    top->addWidget(btnStart_, 0, Qt::AlignTop);
    top->addWidget(btnStop_, 0, Qt::AlignTop);
    top->addSpacing(24);
    top->addWidget(addressCaption);
    top->addWidget(lblAddress_, 1);

    serverTabs_ = new QTabWidget;
    serverTabs_->setObjectName("pcServer");
    serverTabs_->addTab(buildConfigurationTab(), "Server configuration");
    serverTabs_->addTab(buildLogTab(), "Service logs");

    auto* layout = new QVBoxLayout(page);
    layout->addLayout(top);
    layout->addWidget(serverTabs_, 1);
    return page;
}

// The ports are free-text edits, not spin boxes. startServer parses them with toInt and refuses to
// start on any text that is not an integer, an empty edit included.
QWidget* TfrmMain::buildConfigurationTab()
{
    auto* tab = new QWidget;
    const auto portEdit = [](const char* name) {
        auto* e = new QLineEdit;
        e->setObjectName(name);
        e->setMaximumWidth(90);
        return e;
    };
    edtTcp_ = portEdit("edtTcpPort");
    edtFtp_ = portEdit("edtFtpPort");
    edtUdp_ = portEdit("edtUdpPort");

    edtTempDic_ = new QLineEdit;
    edtTempDic_->setObjectName("edtTempDic");
    auto* browse = button("btnTempDic", "Browse...");
    connect(browse, &QPushButton::clicked, this, [this] {
        // A cancelled dialog returns an empty string, which leaves the current folder in place.
        const QString folder = QFileDialog::getExistingDirectory(this, "Select folder", edtTempDic_->text());
        if (!folder.isEmpty())
            edtTempDic_->setText(folder);
    });
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(edtTempDic_, 1);
    folderRow->addWidget(browse);

    chkLimit_ = new QCheckBox("File size limit:");
    chkLimit_->setObjectName("chkLimitFileTrans");
    spnLimit_ = spinBox("spnLimitFileSize", 1, 1000);
    // toggled fires only on a change, so loadSettingsIntoControls also sets the box's enabled
    // state from the setting.
    connect(chkLimit_, &QCheckBox::toggled, spnLimit_, &QWidget::setEnabled);
    auto* limitRow = new QHBoxLayout;
    limitRow->addWidget(chkLimit_);
    limitRow->addWidget(spnLimit_);
    limitRow->addWidget(new QLabel("MB upload"));
    limitRow->addStretch();

    chkEncrypt_ = new QCheckBox("Encrypt message");
    chkEncrypt_->setObjectName("chkEncryptMsg");

    auto* services = new QGroupBox("Services");
    auto* form = new QFormLayout(services);
    form->addRow("TCP server port:", edtTcp_);
    form->addRow("FTP server port:", edtFtp_);
    form->addRow("UDP server port:", edtUdp_);
    form->addRow(new QLabel("File upload from clients will be temporarily put in this folder:"));
    form->addRow(folderRow);
    form->addRow(limitRow);
    form->addRow(chkEncrypt_);

    edtBind_ = new QLineEdit;
    edtBind_->setObjectName("edtBindAddress");
    edtBind_->setPlaceholderText("all addresses");
    edtOrganisation_ = new QLineEdit;
    edtOrganisation_->setObjectName("edtOrganisation");
    spnSignIn_ = spinBox("spnSignInTimeout", 1, 3600);
    spnSignIn_->setSuffix(" s");
    spnPasvMin_ = spinBox("spnPasvPortMin", 1024, 65535);
    spnPasvMax_ = spinBox("spnPasvPortMax", 1024, 65535);
    spnFtpIdle_ = spinBox("spnFtpIdleTimeout", 10, 86400);
    spnFtpIdle_->setSuffix(" s");
    spnRetention_ = spinBox("spnFileRetentionDays", 0, 3650);
    // At the minimum of 0 the box shows the special text instead of "0 days". The quota and
    // unsigned-connection boxes below do the same with "no limit".
    spnRetention_->setSpecialValueText("forever");
    spnRetention_->setSuffix(" days");
    spnQuota_ = spinBox("spnFtpUserQuotaMB", 0, 100'000'000);
    spnQuota_->setSpecialValueText("no limit");
    spnQuota_->setSuffix(" MB");
    spnQuota_->setToolTip("What one user may have uploaded and not yet removed by the cleaning.");
    spnMaxUnsigned_ = spinBox("spnMaxUnsignedPerAddress", 0, 1'000'000);
    spnMaxUnsigned_->setSpecialValueText("no limit");
    spnMaxUnsigned_->setToolTip("Connections that have not signed in yet, per client address, TCP and FTP together.\n"
                                "Terminal servers and proxies put many people behind one address.");
    cboLogLevel_ = new QComboBox;
    cboLogLevel_->setObjectName("cboLogLevel");
    // Each item carries its LogLevel as int data. loadSettingsIntoControls finds the item with
    // findData and startServer casts the data back, so the item order does not matter.
    for (const LogLevel level : {LogLevel::Error, LogLevel::Warning, LogLevel::Info, LogLevel::Debug})
        cboLogLevel_->addItem(logLevelName(level), static_cast<int>(level));
    cboLogLevel_->setToolTip("info logs every sign-in and sign-out; warning and error log only problems.");
    auto* pasvRow = new QHBoxLayout;
    pasvRow->addWidget(spnPasvMin_);
    pasvRow->addWidget(new QLabel("to"));
    pasvRow->addWidget(spnPasvMax_);
    pasvRow->addStretch();

    auto* more = new QGroupBox("Network and files");
    auto* moreForm = new QFormLayout(more);
    moreForm->addRow("Listen on address:", edtBind_);
    moreForm->addRow("Organisation:", edtOrganisation_);
    moreForm->addRow("Sign-in timeout:", spnSignIn_);
    moreForm->addRow("Unsigned connections per address:", spnMaxUnsigned_);
    moreForm->addRow("Passive FTP ports:", pasvRow);
    moreForm->addRow("FTP idle timeout:", spnFtpIdle_);
    moreForm->addRow("Keep uploaded files:", spnRetention_);
    moreForm->addRow("Upload quota per user:", spnQuota_);
    moreForm->addRow("Log level:", cboLogLevel_);
    // The driver and database name are only shown; no control here changes them, and startServer
    // copies them unchanged from settings_.
    const QString db =
        QString::fromStdString(settings_.database.Driver) + ", " + QString::fromStdString(settings_.databaseName());
    auto* dbLabel = new QLabel(db);
    dbLabel->setObjectName("lblDatabase");
    dbLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    dbLabel->setToolTip("Set in the [Database] section of config.ini; read when the program starts.");
    moreForm->addRow("Database:", dbLabel);

    // Every bounded box starts at 0, which it displays as "no limit".
    const auto bound = [](const char* name, int max, const char* suffix) {
        auto* box = spinBox(name, 0, max);
        box->setSpecialValueText("no limit");
        box->setSuffix(suffix);
        return box;
    };
    // The count box holds a plain count. The byte boxes hold megabytes converted with toMB and
    // fromMB, and the flood box below holds kilobytes converted with toKB and fromKB.
    spnOfflineMessages_ = bound("spnOfflineMaxMessages", 100'000'000, " messages");
    spnOfflineUserMB_ = bound("spnOfflineMaxBytes", 1'000'000, " MB");
    spnOfflineSenderMB_ = bound("spnOfflineSenderMaxBytes", 1'000'000, " MB");
    spnOfflineStoreMB_ = bound("spnOfflineStoreMaxBytes", 10'000'000, " MB");
    spnOfflineQueueMB_ = bound("spnOfflineQueueBytes", 100'000, " MB");
    auto* offline = new QGroupBox("Messages kept for offline users");
    auto* offlineForm = new QFormLayout(offline);
    offlineForm->addRow("Per addressee:", spnOfflineMessages_);
    offlineForm->addRow("", spnOfflineUserMB_);
    offlineForm->addRow("Per sender:", spnOfflineSenderMB_);
    offlineForm->addRow("In all:", spnOfflineStoreMB_);
    offlineForm->addRow("In memory while the database is down:", spnOfflineQueueMB_);
    offline->setToolTip("What does not fit is not stored, and the service log says so.");
    spnSessionKB_ = bound("spnSessionBytesPerSecond", 10'000'000, " KB/s");
    spnSessionStatus_ = bound("spnSessionStatusPerSecond", 1'000'000, " a second");
    spnInvites_ = bound("spnInvitesPerSecond", 1'000'000, " a second");
    auto* flood = new QGroupBox("Flood limits");
    auto* floodForm = new QFormLayout(flood);
    floodForm->addRow("Sent by one user (times addressees):", spnSessionKB_);
    floodForm->addRow("Status changes of one user:", spnSessionStatus_);
    floodForm->addRow("Call invitations per sender and per addressee:", spnInvites_);
    flood->setToolTip("Over a limit the server reads more slowly from that user; nothing is dropped but "
                      "call invitations, which are counted.");
    auto* right = new QVBoxLayout;
    right->addWidget(more);
    right->addWidget(offline);
    right->addWidget(flood);

    auto* columns = new QHBoxLayout;
    columns->addWidget(services, 1);
    columns->addLayout(right, 1);
    auto* note = new QLabel("You must stop and restart server before the new settings will take effect.");
    note->setWordWrap(true);
    auto* layout = new QVBoxLayout(tab);
    layout->addLayout(columns);
    layout->addWidget(note);
    layout->addStretch();
    return tab;
}

// The log keeps at most 20,000 blocks, and older lines drop off the top as new ones are appended.
QWidget* TfrmMain::buildLogTab()
{
    auto* tab = new QWidget;
    memLog_ = new QPlainTextEdit;
    memLog_->setObjectName("memLog");
    memLog_->setReadOnly(true);
    memLog_->setMaximumBlockCount(20000);
    auto* clear = button("btnClear", "Clear");
    connect(clear, &QPushButton::clicked, memLog_, &QPlainTextEdit::clear);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(clear);
    auto* layout = new QVBoxLayout(tab);
    layout->addWidget(memLog_, 1);
    layout->addLayout(row);
    return tab;
}

// A proxy sorts the active users case-insensitively by column 0 and re-sorts as rows arrive or
// change. View rows therefore differ from model rows and must be mapped back, as disconnectUser
// does.
QWidget* TfrmMain::buildActiveUsersPage()
{
    auto* page = new QWidget;
    activeModel_ = new ActiveUsersModel(this);
    activeSorted_ = new QSortFilterProxyModel(this);
    activeSorted_->setSourceModel(activeModel_);
    activeSorted_->setSortCaseSensitivity(Qt::CaseInsensitive);
    activeSorted_->setDynamicSortFilter(true);
    activeSorted_->sort(0, Qt::AscendingOrder);
    lvActive_ = gridView("lvActive");
    lvActive_->setModel(activeSorted_);
    lvActive_->horizontalHeader()->setStretchLastSection(true);
    // The first four columns are 130 pixels wide; the last column stretches.
    for (int c = 0; c < 4; ++c)
        lvActive_->setColumnWidth(c, 130);

    auto* disconnectButton = button("btnDisconnect", "Disconnect");
    connect(disconnectButton, &QPushButton::clicked, this, &TfrmMain::disconnectUser);
    lblOnline_ = new QLabel;
    lblOnline_->setObjectName("lblOnline");
    auto* row = new QHBoxLayout;
    row->addWidget(lblOnline_);
    row->addStretch();
    row->addWidget(disconnectButton);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(lvActive_, 1);
    layout->addLayout(row);
    return page;
}

QWidget* TfrmMain::buildDepartmentPage()
{
    auto* page = new QWidget;
    deptModel_ = new DepartmentModel(this);
    dbgDept_ = gridView("dbgDept");
    dbgDept_->setModel(deptModel_);
    dbgDept_->horizontalHeader()->setStretchLastSection(true);
    // A double click and the Edit button both act on the current row through editDepartment.
    connect(dbgDept_, &QTableView::doubleClicked, this, &TfrmMain::editDepartment);
    auto* add = button("btnDeptAdd", "Add");
    auto* edit = button("btnDeptEdit", "Edit");
    auto* del = button("btnDeptDelete", "Delete");
    connect(add, &QPushButton::clicked, this, &TfrmMain::addDepartment);
    connect(edit, &QPushButton::clicked, this, &TfrmMain::editDepartment);
    connect(del, &QPushButton::clicked, this, &TfrmMain::deleteDepartment);
    auto* row = new QHBoxLayout;
    row->addStretch();
    for (auto* b : {add, edit, del})
        row->addWidget(b);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(dbgDept_, 1);
    layout->addLayout(row);
    return page;
}

QWidget* TfrmMain::buildUsersPage()
{
    auto* page = new QWidget;
    userModel_ = new UserModel(this);
    dbgUser_ = gridView("dbgUser");
    dbgUser_->setModel(userModel_);
    // Widths come from the same table as the column captions, so the two stay in step.
    const auto& columns = UserModel::columns();
    for (std::size_t c = 0; c < columns.size(); ++c)
        dbgUser_->setColumnWidth(static_cast<int>(c), columns[c].width);
    connect(dbgUser_, &QTableView::doubleClicked, this, &TfrmMain::editUser);
    auto* add = button("btnUserAdd", "Add");
    auto* edit = button("btnUserEdit", "Edit");
    auto* del = button("btnUserDelete", "Delete");
    connect(add, &QPushButton::clicked, this, &TfrmMain::addUser);
    connect(edit, &QPushButton::clicked, this, &TfrmMain::editUser);
    connect(del, &QPushButton::clicked, this, &TfrmMain::deleteUser);
    auto* row = new QHBoxLayout;
    row->addStretch();
    for (auto* b : {add, edit, del})
        row->addWidget(b);
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(dbgUser_, 1);
    layout->addLayout(row);
    return page;
}

// The Start and Stop actions mirror the buttons, and showState enables them together. Exit goes
// through close(), and so through closeEvent and its question.
void TfrmMain::buildMenus()
{
    QMenu* file = menuBar()->addMenu("&File");
    actStart_ = file->addAction(startIcon(), "Start Server", this, [this] { startServer(); });
    actStart_->setObjectName("actStart");
    actStop_ = file->addAction(stopIcon(), "Stop Server", this, [this] { stopServer(true); });
    actStop_->setObjectName("actStop");
    file->addSeparator();
    file->addAction("Exit", this, &QWidget::close)->setObjectName("actExit");

    QMenu* view = menuBar()->addMenu("&View");
    // Switches to the server page and its configuration tab at index 0.
    view->addAction("Server configuration", this, [this] {
        pcMain_->setCurrentWidget(serverPage_);
        serverTabs_->setCurrentIndex(0);
    });
    view->addAction("Department", this, [this] { pcMain_->setCurrentWidget(deptPage_); });
    view->addAction("Users", this, [this] { pcMain_->setCurrentWidget(usersPage_); });
    view->addAction("Active Connections", this, [this] { pcMain_->setCurrentWidget(activePage_); });
    // Index 1 is the service log tab built by buildLogTab.
    view->addAction("Service logs", this, [this] {
        pcMain_->setCurrentWidget(serverPage_);
        serverTabs_->setCurrentIndex(1);
    });

    QMenu* help = menuBar()->addMenu("&Help");
    help->addAction("Content", this, &TfrmMain::openHelp)->setObjectName("actHelp");
}

void TfrmMain::buildTray()
{
    // Without a tray the window is never hidden: closing or minimising leaves it reachable.
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        return;
    // The tray starts with the stopped icon; showState swaps it with the window's icon.
    tray_ = new QSystemTrayIcon(serverIcon(false), this);
    tray_->setToolTip("Oskel Server");
    auto* menu = new QMenu(this);
    menu->addAction("Show/Hide", this, &TfrmMain::toggleVisible);
    menu->addAction("Exit", this, &TfrmMain::exitFromTray);
    tray_->setContextMenu(menu);
    // A single click (Trigger) or a double click restores and raises the window, even from hidden.
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger) {
            showNormal();
            activateWindow();
        }
    });
    tray_->show();
}

// Copies settings_ into the controls. A negative port shows as an empty edit, which startServer
// then refuses as not an integer.
void TfrmMain::loadSettingsIntoControls()
{
    const ServerSettings& s = settings_;
    const auto port = [](int p) { return p < 0 ? QString() : QString::number(p); };
    edtTcp_->setText(port(s.tcpServer));
    edtFtp_->setText(port(s.ftpServer));
    edtUdp_->setText(port(s.udpServer));
    // An empty tempDic shows uploadFolder() instead, and startServer then stores that shown folder
    // as tempDic.
    edtTempDic_->setText(QString::fromStdString(s.tempDic.empty() ? s.uploadFolder().string() : s.tempDic));
    chkLimit_->setChecked(s.LimitFileTrans);
    spnLimit_->setValue(s.LimitFileSize);
    spnLimit_->setEnabled(s.LimitFileTrans);
    chkEncrypt_->setChecked(s.EncryptMsg);
    edtBind_->setText(QString::fromStdString(s.BindAddress));
    edtOrganisation_->setText(QString::fromStdString(s.Organisation));
    spnSignIn_->setValue(s.SignInTimeout);
    spnPasvMin_->setValue(s.PasvPortMin);
    spnPasvMax_->setValue(s.PasvPortMax);
    spnFtpIdle_->setValue(s.FtpIdleTimeout);
    spnRetention_->setValue(s.FileRetentionDays);
    spnQuota_->setValue(s.FtpUserQuotaMB);
    spnMaxUnsigned_->setValue(s.MaxUnsignedPerAddress);
    cboLogLevel_->setCurrentIndex(cboLogLevel_->findData(static_cast<int>(s.logLevel)));
    // Counts above INT_MAX show as INT_MAX. startServer keeps the stored figure unless the box was
    // changed.
    spnOfflineMessages_->setValue(static_cast<int>(std::min<std::uint64_t>(s.OfflineMaxMessages, INT_MAX)));
    spnOfflineUserMB_->setValue(toMB(s.OfflineMaxBytes));
    spnOfflineSenderMB_->setValue(toMB(s.OfflineSenderMaxBytes));
    spnOfflineStoreMB_->setValue(toMB(s.OfflineStoreMaxBytes));
    spnOfflineQueueMB_->setValue(toMB(s.OfflineQueueBytes));
    spnSessionKB_->setValue(toKB(s.SessionBytesPerSecond));
    spnSessionStatus_->setValue(s.SessionStatusPerSecond);
    spnInvites_->setValue(s.InvitesPerSecond);
}

// Works on the copy s. It returns false and leaves settings_ unchanged when a port is not an
// integer or the core does not start. Only after a successful start is the copy kept and written
// to configPath_. A failed save is only logged, and the server keeps running.
bool TfrmMain::startServer()
{
    if (core_.running())
        return true;
    ServerSettings s = settings_;
    const std::pair<QLineEdit*, int*> ports[] = {
        {edtTcp_, &s.tcpServer}, {edtFtp_, &s.ftpServer}, {edtUdp_, &s.udpServer}};
    // The ports are checked in order TCP, FTP, UDP. The first bad one gets the error box and the
    // focus, and no later port is read.
    for (const auto& [edit, value] : ports) {
        bool ok = false;
        const int v = edit->text().trimmed().toInt(&ok);
        if (!ok) {
            QMessageBox::critical(this, kMessageCaption,
                                  QString("'%1' is not a valid integer value").arg(edit->text()));
            edit->setFocus();
            return false;
        }
        *value = v;
    }
    s.tempDic = edtTempDic_->text().trimmed().toStdString();
    s.LimitFileTrans = chkLimit_->isChecked();
    s.LimitFileSize = spnLimit_->value();
    s.EncryptMsg = chkEncrypt_->isChecked();
    s.BindAddress = edtBind_->text().trimmed().toStdString();
    s.Organisation = edtOrganisation_->text().toStdString();
    s.SignInTimeout = spnSignIn_->value();
    s.PasvPortMin = spnPasvMin_->value();
    // Keeps the range non-empty: a minimum of 5000 with a maximum of 4000 stores 5000 to 5000.
    s.PasvPortMax = std::max(spnPasvMin_->value(), spnPasvMax_->value());
    s.FtpIdleTimeout = spnFtpIdle_->value();
    s.FileRetentionDays = spnRetention_->value();
    s.FtpUserQuotaMB = spnQuota_->value();
    s.MaxUnsignedPerAddress = spnMaxUnsigned_->value();
    s.logLevel = static_cast<LogLevel>(cboLogLevel_->currentData().toInt());
    // The same rule as fromMB, written out for a plain count: an untouched box keeps the exact
    // stored figure.
    if (spnOfflineMessages_->value() != static_cast<int>(std::min<std::uint64_t>(s.OfflineMaxMessages, INT_MAX)))
        s.OfflineMaxMessages = static_cast<std::uint64_t>(spnOfflineMessages_->value());
    s.OfflineMaxBytes = fromMB(spnOfflineUserMB_, s.OfflineMaxBytes);
    s.OfflineSenderMaxBytes = fromMB(spnOfflineSenderMB_, s.OfflineSenderMaxBytes);
    s.OfflineStoreMaxBytes = fromMB(spnOfflineStoreMB_, s.OfflineStoreMaxBytes);
    s.OfflineQueueBytes = fromMB(spnOfflineQueueMB_, s.OfflineQueueBytes);
    s.SessionBytesPerSecond = fromKB(spnSessionKB_, s.SessionBytesPerSecond);
    s.SessionStatusPerSecond = spnSessionStatus_->value();
    s.InvitesPerSecond = spnInvites_->value();

    // The core is given the new settings before start() is called.
    core_.setSettings(s);
    // The wait cursor covers the start call, which runs on the window's thread until it returns.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    const auto result = core_.start();
    QApplication::restoreOverrideCursor();
    // On failure the core's error text goes into the status bar, and nothing is saved.
    if (!result.started) {
        showState(false);
        lblReason_->setText(QString::fromStdString(result.error));
        return false;
    }
    settings_ = s;
    if (!s.save(configPath_))
        memLog_->appendPlainText(now() + " The settings could not be saved to " + QString::fromStdString(configPath_));
    showState(true);
    return true;
}

// askFirst is false only from exitFromTray, which has already asked. The active list is cleared
// here, before the core stops, rather than left to removal events.
void TfrmMain::stopServer(bool askFirst)
{
    if (!core_.running())
        return;
    if (askFirst && !ask(serverText("s_stopserver")))
        return;
    activeModel_->clear();
    core_.stop();
    showState(false);
    updateOnlineCount();
}

// Enables either Start or Stop, lists the listening addresses one per line (none when stopped) and
// swaps the icons. The reason label is cleared only when running, so after a failed start the
// reason set by startServer stays visible.
void TfrmMain::showState(bool running)
{
    btnStart_->setEnabled(!running);
    actStart_->setEnabled(!running);
    btnStop_->setEnabled(running);
    actStop_->setEnabled(running);
    QStringList addresses;
    if (running)
        for (const auto& a : core_.addresses())
            addresses << QString::fromStdString(a);
    lblAddress_->setText(addresses.join('\n'));
    lblStatus_->setText(serverText(running ? "s_serverrun" : "s_serverstop1"));
    if (running)
        lblReason_->clear();
    setWindowIcon(serverIcon(running));
    if (tray_)
        tray_->setIcon(serverIcon(running));
}

// Log lines are appended as one block joined by newlines. User changes go to the model in the
// order they were queued, and then the count label is refreshed.
void TfrmMain::takeEvents()
{
    ServerEvents::Batch batch = events_.take();
    if (!batch.lines.empty()) {
        QStringList lines;
        for (const auto& l : batch.lines)
            lines << QString::fromStdString(l);
        memLog_->appendPlainText(lines.join('\n'));
    }
    if (!batch.users.empty()) {
        activeModel_->apply(batch.users);
        updateOnlineCount();
    }
}

void TfrmMain::updateOnlineCount()
{
    lblOnline_->setText(QString("Users online : %1").arg(activeModel_->rowCount()));
}

// Both a valid current index and a selected row are needed. The first selected row is mapped
// through the sorting proxy to the model row that holds the session.
void TfrmMain::disconnectUser()
{
    const QModelIndex current = lvActive_->selectionModel()->currentIndex();
    const auto selected = lvActive_->selectionModel()->selectedRows();
    if (selected.isEmpty() || !current.isValid()) {
        QMessageBox::information(this, kMessageCaption, serverText("s_selusr"));
        return;
    }
    const std::uint64_t session = activeModel_->sessionAt(activeSorted_->mapToSource(selected.front()).row());
    // A session of 0 stops here without asking.
    if (!session || !ask(serverText("s_suredis")))
        return;
    // The user is disconnected with the s_disconnect text as the message.
    core_.disconnect(session, serverText("s_disconnect").toStdString());
}

// Returns -1 for an empty grid. With rows but no current index it returns 0, so Edit and Delete
// act on the first row when none was picked.
int TfrmMain::currentRow(QTableView* view) const
{
    if (view->model()->rowCount() == 0)
        return -1;
    const QModelIndex current = view->currentIndex();
    return current.isValid() ? current.row() : 0;
}

// A new department starts with kNewDepartmentRights, and its ID stays 0, which TfrmGroup takes as
// new.
void TfrmMain::addDepartment()
{
    Department fresh;
    fresh.Rights = DirectoryAdmin::kNewDepartmentRights;
    TfrmGroup dialog(admin_, fresh, this);
    // The directory is reread only when the dialog was accepted; a cancel changes nothing.
    if (dialog.exec() == QDialog::Accepted)
        reloadDirectory();
}

void TfrmMain::editDepartment()
{
    const Department* d = deptModel_->departmentAt(currentRow(dbgDept_));
    if (!d)
        return;
    TfrmGroup dialog(admin_, *d, this);
    if (dialog.exec() == QDialog::Accepted)
        reloadDirectory();
}

void TfrmMain::deleteDepartment()
{
    const int row = currentRow(dbgDept_);
    const Department* d = deptModel_->departmentAt(row);
    if (!d || !ask(serverText("s_sure")))
        return;
    const DirectoryPtr dir = directory_; // keeps `d` alive through the dialog
    // Scans every user with no early exit. A user whose department departmentOf does not find
    // counts for no department.
    bool hasUsers = false;
    for (const auto& u : dir->users()) {
        const Department* of = dir->departmentOf(u);
        hasUsers = hasUsers || (of && of->ID == d->ID);
    }
    // A department with users goes to TfrmDelDept, which chooses between deleting them and moving
    // them. Otherwise it is deleted directly with DeleteUsers, which has nobody to delete. Either
    // way the directory is reread, even after a cancel or an error.
    if (hasUsers) {
        TfrmDelDept dialog(admin_, *dir, *d, this);
        dialog.exec();
    } else {
        try {
            admin_.deleteDepartment(d->ID, DirectoryAdmin::DeleteUsers{});
        } catch (const std::exception& e) {
            QMessageBox::warning(this, kMessageCaption, QString::fromStdString(e.what()));
        }
    }
    reloadDirectory();
}

void TfrmMain::addUser()
{
    // The dialog gets a default-constructed user and the current directory.
    TfrmUser dialog(admin_, directory_, DirectoryUser{}, this);
    if (dialog.exec() == QDialog::Accepted)
        reloadDirectory();
}

void TfrmMain::editUser()
{
    // The local copy keeps the user that u points to alive while the dialog runs, even if the poll
    // replaces directory_.
    const DirectoryPtr dir = directory_;
    const DirectoryUser* u = userModel_->userAt(currentRow(dbgUser_));
    if (!u)
        return;
    TfrmUser dialog(admin_, dir, *u, this);
    if (dialog.exec() == QDialog::Accepted)
        reloadDirectory();
}

void TfrmMain::deleteUser()
{
    const DirectoryPtr dir = directory_;
    const DirectoryUser* u = userModel_->userAt(currentRow(dbgUser_));
    if (!u || !ask(serverText("s_sure")))
        return;
    // A refused delete is shown as a warning, and the reread below still runs.
    try {
        admin_.deleteUser(u->ID);
    } catch (const std::exception& e) {
        QMessageBox::warning(this, kMessageCaption, QString::fromStdString(e.what()));
    }
    reloadDirectory();
}

// When the read fails, the failure is logged and the old directory and models stay. Otherwise the
// current rows are saved before the swap and then reselected, clamped to the new size. Row 7 of 5
// rows becomes row 4, and no current row (-1) becomes row 0.
void TfrmMain::reloadDirectory()
{
    DirectoryPtr dir;
    try {
        dir = admin_.directory();
    } catch (const std::exception& e) {
        memLog_->appendPlainText(now() + " The directory could not be read: " + QString::fromStdString(e.what()));
        return;
    }
    const int deptRow = dbgDept_->currentIndex().row();
    const int userRow = dbgUser_->currentIndex().row();
    directory_ = dir;
    deptModel_->setDirectory(dir);
    userModel_->setDirectory(dir);
    // Keep the cursor where it was, as far as the rows allow.
    if (const int n = deptModel_->rowCount(); n > 0)
        dbgDept_->selectRow(std::clamp(deptRow, 0, n - 1));
    if (const int n = userModel_->rowCount(); n > 0)
        dbgUser_->selectRow(std::clamp(userRow, 0, n - 1));
}

// Lets other code write a line into the service log; no time stamp is added.
void TfrmMain::appendLog(const QString& line)
{
    memLog_->appendPlainText(line);
}

void TfrmMain::openHelp()
{
    // The page travels inside the program; the desktop's viewer opens a copy of it.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + "/help";
    QDir().mkpath(folder);
    const QString path = folder + "/OskelServer.html";
    // Any older copy is removed first, since QFile::copy does not overwrite an existing file.
    QFile::remove(path);
    // A failed copy and a desktop with no handler end in the same message, which names the path.
    if (!QFile::copy(":/help/OskelServer.html", path) || !QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        QMessageBox::information(this, kMessageCaption,
                                 "No program to show help pages was found. The help page is " + path + ".");
}

// A hidden or minimised window is restored and raised; a shown one is hidden.
void TfrmMain::toggleVisible()
{
    if (isVisible() && !isMinimized()) {
        hide();
    } else {
        showNormal();
        activateWindow();
    }
}

// Asks once, then stops without asking again. It sets quitting_ so that closeEvent accepts the
// close, and then ends the event loop.
void TfrmMain::exitFromTray()
{
    if (!ask(serverText("s_stopserver")))
        return;
    stopServer(false);
    quitting_ = true;
    close();
    QApplication::quit();
}

// Hides only while the tray icon is visible, so the window stays reachable from the tray.
// Otherwise it only minimises.
void TfrmMain::hideToTray()
{
    if (tray_ && tray_->isVisible())
        hide();
    else
        showMinimized();
}

// No is the default button, so pressing Enter declines.
bool TfrmMain::ask(const QString& question)
{
    return QMessageBox::question(this, kMessageCaption, question, QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No) == QMessageBox::Yes;
}

// The event is ignored first, so a No answer or the hide path keeps the window. While the core
// runs, a Yes answer only hides or minimises it and the server keeps serving. When the core is
// stopped, a Yes answer quits the program.
void TfrmMain::closeEvent(QCloseEvent* event)
{
    if (quitting_) {
        event->accept();
        return;
    }
    event->ignore();
    if (!ask(serverText("s_Closeserver")))
        return;
    if (core_.running()) {
        hideToTray();
        return;
    }
    quitting_ = true;
    event->accept();
    QApplication::quit();
}

// With a visible tray, minimising hides the window. The hide is posted with a zero timer, so it
// runs after the state change has been handled rather than inside it.
void TfrmMain::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized() && tray_ && tray_->isVisible())
        QTimer::singleShot(0, this, &QWidget::hide);
}

} // namespace oskel::server::ui
