/*
 * Options dialog over the core's SettingsStore, read and written under the current LoginID. Each
 * plain switch is made through the `check` lambda, which records its box and its default under the
 * setting key. FormCreate then loads every recorded box from the store, and btnOkClick writes each
 * one back as "1" or "0". The folder for received files and the CHGSTATUS switch with its LEAVEMIN
 * minutes are handled outside that map. Saving also forgets the stored password when REMPASSWD is
 * off, and emits topWindowChanged before accepting.
 */
#include "client/session/ui/TfrmSetting.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "client/session/IncomingFolder.h"
#include "client/session/PasswordStore.h"
#include "client/session/SettingsStore.h"

namespace oskel::client::ui {

TfrmSetting::TfrmSetting(TdmMain& core, QWidget* parent) : QDialog(parent), core_(core)
{
    setObjectName(QStringLiteral("frmSetting"));
    setWindowTitle(QStringLiteral("Options"));
    tabs_ = new QTabWidget(this);
    // Creates a tab and returns its layout; widgets added to that layout become children of the
    // tab.
    auto page = [this](const QString& title) {
        auto* w = new QWidget;
        auto* l = new QVBoxLayout(w);
        tabs_->addTab(w, title);
        return l;
    };
    // The object name is "cb" plus the key, e.g. "cbPOPMSG". Keys must be distinct: a second
    // insert under the same key replaces the map entry, so only the later box would be loaded and
    // saved.
    auto check = [this](QVBoxLayout* l, const char* key, const QString& caption, bool defaultOn) {
        auto* c = new QCheckBox(caption);
        c->setObjectName(QStringLiteral("cb") + QString::fromLatin1(key));
        l->addWidget(c);
        boxes_.insert(QString::fromLatin1(key), c);
        defaults_.insert(QString::fromLatin1(key), defaultOn);
        return c;
    };

    QVBoxLayout* general = page(QStringLiteral("General"));
    check(general, "REMPASSWD", QStringLiteral("Remember my Password"), false);
    check(general, "AUTOLOG", QStringLiteral("Automatically Login"), false);
    check(general, "NOTILOGIN", QStringLiteral("Display alerts when my contacts come online"), true);
    check(general, "NOTILOGOUT", QStringLiteral("Display alerts when my contacts are offline"), true);
    general->addStretch();

    QVBoxLayout* message = page(QStringLiteral("Message"));
    check(message, "POPMSG", QStringLiteral("Automatically pop-up window for incoming message"), true);
    check(message, "ENTERSEND", QStringLiteral("Enter key send message"), true);
    check(message, "NOTIFYMSG", QStringLiteral("Display alerts when a message is received"), true);
    check(message, "PLAYSOUND", QStringLiteral("Play sound"), true);
    message->addStretch();

    QVBoxLayout* files = page(QStringLiteral("File Transfer"));
    files->addWidget(new QLabel(QStringLiteral("File received from others will be put in this folder:")));
    edtDic = new QLineEdit;
    edtDic->setObjectName(QStringLiteral("edtDic"));
    auto* browse = new QPushButton(QStringLiteral("..."));
    browse->setObjectName(QStringLiteral("btnDic"));
    browse->setFixedWidth(32);
    auto* folderRow = new QHBoxLayout;
    folderRow->addWidget(edtDic);
    folderRow->addWidget(browse);
    files->addLayout(folderRow);
    check(files, "AUTORECFILE", QStringLiteral("Auto-accept files"), false);
    check(files, "AUTOCLOSEFILE", QStringLiteral("Close window when transfer completes"), false);
    check(files, "AUTOOPENDIC", QStringLiteral("Open folder after transfer completes"), false);
    files->addStretch();

    QVBoxLayout* other = page(QStringLiteral("Other"));
    check(other, "TOPWIN", QStringLiteral("Keep on top of all other windows"), false);
    cbChgStatus = new QCheckBox(QStringLiteral("Set N/A status after"));
    cbChgStatus->setObjectName(QStringLiteral("cbChgStatus"));
    spedtFen = new QSpinBox;
    spedtFen->setObjectName(QStringLiteral("spedtFen"));
    // A stored LEAVEMIN outside 1..999 is clamped by the spin box. Stored text that is not a
    // number gives 0 from toInt, which is clamped to 1.
    spedtFen->setRange(1, 999);
    spedtFen->setSingleStep(1);
    auto* idleRow = new QHBoxLayout;
    idleRow->addWidget(cbChgStatus);
    idleRow->addWidget(spedtFen);
    idleRow->addWidget(new QLabel(QStringLiteral("min. of inactivity")));
    idleRow->addStretch();
    other->addLayout(idleRow);
    check(other, "MINRUN", QStringLiteral("Start minimized"), false);
    other->addStretch();

    auto* buttons = new QDialogButtonBox;
    auto* save = buttons->addButton(QStringLiteral("&Save"), QDialogButtonBox::AcceptRole);
    save->setObjectName(QStringLiteral("btnOk"));
    auto* cancel = buttons->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    // Only btnOkClick is connected. The box's accepted signal is not connected, so the dialog
    // closes through btnOkClick's accept, after the settings have been written.
    connect(save, &QPushButton::clicked, this, &TfrmSetting::btnOkClick);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(cbChgStatus, &QCheckBox::toggled, this, &TfrmSetting::cbChgStatusClick);
    connect(browse, &QPushButton::clicked, this, &TfrmSetting::chooseFolder);

    auto* l = new QVBoxLayout(this);
    l->addWidget(tabs_);
    l->addWidget(buttons);
    // Must run after every `check` call, because it loads only the boxes already recorded in
    // boxes_.
    FormCreate();
}

void TfrmSetting::FormCreate()
{
    SettingsStore& s = core_.settings();
    const QString& id = core_.state().LoginID;
    for (auto it = boxes_.cbegin(); it != boxes_.cend(); ++it)
        it.value()->setChecked(s.isOn(id, it.key(), defaults_.value(it.key())));
    const QString folder = s.GetSetting(id, QStringLiteral("RevDic"), IncomingFolder::defaultPath());
    // A stored or default path that is not a directory is created. It is written back only when
    // creation succeeds; otherwise the setting is left as it was, and the path is still shown.
    if (!QFileInfo(folder).isDir() && QDir().mkpath(folder))
        s.SetSetting(id, QStringLiteral("RevDic"), folder);
    edtDic->setText(folder);
    // With nothing stored, the inactivity rule is on at 5 minutes.
    cbChgStatus->setChecked(s.isOn(id, QStringLiteral("CHGSTATUS"), true));
    spedtFen->setValue(s.GetSetting(id, QStringLiteral("LEAVEMIN"), QStringLiteral("5")).toInt());
    // Called directly because setChecked emits toggled only on a change. A box left unchecked
    // would otherwise leave the spin box enabled.
    cbChgStatusClick();
}

void TfrmSetting::cbChgStatusClick()
{
    spedtFen->setEnabled(cbChgStatus->isChecked());
}

void TfrmSetting::chooseFolder()
{
    auto* dlg = new QFileDialog(this, QStringLiteral("Select folder"), edtDic->text());
    // The file dialog is non-modal and deletes itself when closed. The edit changes only when a
    // folder is actually chosen.
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    dlg->setFileMode(QFileDialog::Directory);
    dlg->setOption(QFileDialog::ShowDirsOnly);
    connect(dlg, &QFileDialog::fileSelected, this, [this](const QString& f) { edtDic->setText(f); });
    dlg->open();
}

void TfrmSetting::btnOkClick()
{
    SettingsStore& s = core_.settings();
    const QString& id = core_.state().LoginID;
    for (auto it = boxes_.cbegin(); it != boxes_.cend(); ++it)
        s.SetSetting(id, it.key(), it.value()->isChecked() ? QStringLiteral("1") : QStringLiteral("0"));
    // A password that is no longer to be remembered is removed from where it is kept.
    if (!boxes_.value(QStringLiteral("REMPASSWD"))->isChecked())
        core_.passwordStore().forget(id);
    // Minutes are stored only while the rule is on. Turning it off keeps the earlier LEAVEMIN in
    // the store.
    if (cbChgStatus->isChecked()) {
        s.SetSetting(id, QStringLiteral("CHGSTATUS"), QStringLiteral("1"));
        s.SetSetting(id, QStringLiteral("LEAVEMIN"), QString::number(spedtFen->value()));
    } else {
        s.SetSetting(id, QStringLiteral("CHGSTATUS"), QStringLiteral("0"));
    }
    // A folder that does not exist is stored empty: the next read gives the default.
    s.SetSetting(id, QStringLiteral("RevDic"), QFileInfo(edtDic->text()).isDir() ? edtDic->text() : QString());
    // Emitted on every save, whether or not TOPWIN changed.
    emit topWindowChanged(boxes_.value(QStringLiteral("TOPWIN"))->isChecked());
    accept();
}

} // namespace oskel::client::ui
