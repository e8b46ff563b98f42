/*
 * One dialog serves three modes: viewing someone's details, editing one's own, and changing the
 * password. The constructor builds both pages in a QStackedWidget, the two detail tabs and the
 * password form. The mode picks the page shown, which Gender row is visible, and whether fields
 * are editable. On OK, btnOkClick dispatches on mode_. View only closes. OwnDetails turns the
 * fields into a TChgInfoRecord through detailsRecord and sends it. Password checks the three
 * fields before sending a TChgPassRecord. A failed send shows an error box, but the dialog closes
 * either way.
 */
#include "client/session/ui/TfrmUser.h"

#include <QComboBox>
#include <QDate>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>

#include "client/session/ServerConnection.h"
#include "client/session/TUser.h"
#include "client/session/ui/MessageBoxes.h"
#include "protocol/MessageBuilder.h"

namespace oskel::client::ui {

namespace {
// A birthday as the user typed it: ISO or the locale's short format; invalid when neither.
QDate birthdayOf(const QString& text)
{
    // Text like " 1990-05-17 " parses as ISO after trimming. Otherwise the default locale's short
    // date format is tried, and an empty or unparsable text gives an invalid QDate.
    const QString t = text.trimmed();
    QDate d = QDate::fromString(t, Qt::ISODate);
    if (!d.isValid())
        d = QLocale().toDate(t, QLocale::ShortFormat);
    return d;
}
} // namespace

TfrmUser::TfrmUser(TdmMain& core, Mode mode, const TUser* user, QWidget* parent)
    : QDialog(parent), core_(core), mode_(mode)
{
    setObjectName(QStringLiteral("frmUser"));
    setWindowTitle(mode == Mode::Password ? QStringLiteral("Change Password") : QStringLiteral("User Details"));
    // Assigns the new edit through the reference to the member pointer before returning it, so
    // later lines can use that member (the placeholder, the password loop, fill).
    auto edit = [this](QLineEdit*& e, const char* name) {
        e = new QLineEdit;
        e->setObjectName(QString::fromLatin1(name));
        return e;
    };

    auto* general = new QWidget;
    auto* g = new QFormLayout(general);
    g->addRow(QStringLiteral("User Name:"), edit(edtUserLog, "edtUserLog"));
    g->addRow(QStringLiteral("First Name:"), edit(edtFirstName, "edtFirstName"));
    g->addRow(QStringLiteral("Last Name:"), edit(edtLastname, "edtLastname"));
    g->addRow(QStringLiteral("Department:"), edit(edtDept, "edtDept"));
    cbbGender = new QComboBox;
    cbbGender->setObjectName(QStringLiteral("cbbGender"));
    cbbGender->addItems({QStringLiteral("Male"), QStringLiteral("Female")});
    // No gender is selected until fill finds an exact match.
    cbbGender->setCurrentIndex(-1);
    // Two Gender rows: the combo for editing and a text edit for viewing. The constructor hides
    // one of them outside Password mode.
    g->addRow(QStringLiteral("Gender:"), cbbGender);
    g->addRow(QStringLiteral("Gender:"), edit(edtGender, "edtGender"));
    g->addRow(QStringLiteral("Job Title:"), edit(edtTitle, "edtTitle"));
    g->addRow(QStringLiteral("Remark:"), edit(edtNote, "edtNote"));
    auto* details = new QWidget;
    auto* d = new QFormLayout(details);
    d->addRow(QStringLiteral("State:"), edit(edtState, "edtState"));
    d->addRow(QStringLiteral("Postcode:"), edit(edtPostCode, "edtPostCode"));
    d->addRow(QStringLiteral("Cellular:"), edit(edtHandSet, "edtHandSet"));
    d->addRow(QStringLiteral("City:"), edit(edtCity, "edtCity"));
    d->addRow(QStringLiteral("Address:"), edit(edtAddress, "edtAddress"));
    d->addRow(QStringLiteral("Phone:"), edit(edtPhone, "edtPhone"));
    d->addRow(QStringLiteral("Fax:"), edit(edtFax, "edtFax"));
    d->addRow(QStringLiteral("E-mail:"), edit(edtEmail, "edtEmail"));
    d->addRow(QStringLiteral("Birthday:"), edit(edtBirthday, "edtBirthday"));
    edtBirthday->setPlaceholderText(QStringLiteral("yyyy-mm-dd"));
    auto* tabs = new QTabWidget;
    tabs->addTab(general, QStringLiteral("General"));
    tabs->addTab(details, QStringLiteral("User Details"));

    auto* password = new QWidget;
    auto* p = new QFormLayout(password);
    p->addRow(QStringLiteral("Old Password:"), edit(edtOldPassWd, "edtOldPassWd"));
    p->addRow(QStringLiteral("New Password:"), edit(edtNewPassWd1, "edtNewPassWd1"));
    p->addRow(QStringLiteral("Confirm New Password:"), edit(edtNewPassWd2, "edtNewPassWd2"));
    for (QLineEdit* e : {edtOldPassWd, edtNewPassWd1, edtNewPassWd2})
        e->setEchoMode(QLineEdit::Password);

    // Page 0 is the detail tabs and page 1 the password form; setCurrentIndex(1) below depends on
    // this order.
    pages_ = new QStackedWidget;
    pages_->addWidget(tabs);
    pages_->addWidget(password);

    auto* buttons = new QDialogButtonBox;
    auto* ok = buttons->addButton(QStringLiteral("&OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("btnOk"));
    ok->setDefault(true);
    auto* cancel = buttons->addButton(QStringLiteral("&Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("btnCancel"));
    connect(ok, &QPushButton::clicked, this, &TfrmUser::btnOkClick);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* l = new QVBoxLayout(this);
    l->addWidget(pages_);
    l->addWidget(buttons);

    edtUserLog->setReadOnly(true);
    edtDept->setReadOnly(true);
    if (mode == Mode::Password) {
        // Sized to the password fields, not to the details the dialog also holds.
        tabs->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        pages_->setCurrentIndex(1);
        edtOldPassWd->setFocus();
        adjustSize();
        // Password mode stops here, so the `user` argument is not used and no field is filled.
        return;
    }
    // The mirror of the Password case: the password page is left out of the size, so the detail
    // tabs set it.
    password->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    // With a null user the detail fields stay empty.
    if (user)
        fill(*user);
    if (mode == Mode::View) {
        // Someone else's details: text to read and copy, not fields that look editable.
        for (QLineEdit* e : findChildren<QLineEdit*>()) {
            e->setReadOnly(true);
            e->setFrame(false);
            e->setFocusPolicy(Qt::ClickFocus);
            QPalette pal = e->palette();
            pal.setColor(QPalette::Base, Qt::transparent);
            e->setPalette(pal);
        }
        g->setRowVisible(cbbGender, false); // the text fields show gender and birthday
    } else {
        g->setRowVisible(edtGender, false);
    }
}

void TfrmUser::fill(const TUser& u)
{
    edtUserLog->setText(u.UserLog);
    edtFirstName->setText(u.FirstName);
    edtLastname->setText(u.LastName);
    edtDept->setText(u.DeptName);
    edtGender->setText(u.Gender);
    // Any Gender other than exactly "Male" or "Female" leaves the combo empty. detailsRecord then
    // sends an empty gender, since currentText is "" with no selection.
    cbbGender->setCurrentIndex(u.Gender == QLatin1String("Male") ? 0 : u.Gender == QLatin1String("Female") ? 1 : -1);
    edtTitle->setText(u.JobTitle);
    edtNote->setText(u.Remark);
    edtState->setText(u.State);
    edtPostCode->setText(u.PostCode);
    edtHandSet->setText(u.HandSet);
    edtCity->setText(u.City);
    edtAddress->setText(u.Address);
    edtPhone->setText(u.Phone);
    edtFax->setText(u.Fax);
    edtEmail->setText(u.EMail);
    edtBirthday->setText(u.BirthDay);
}

protocol::TChgInfoRecord TfrmUser::detailsRecord() const
{
    auto w = [](const QLineEdit* e) { return e->text().toStdString(); };
    protocol::TChgInfoRecord r;
    // The record names the signed-in user, not the user passed to the constructor.
    r.UserID = core_.state().LoginID.toStdString();
    r.FirstName = w(edtFirstName);
    r.LastName = w(edtLastname);
    // Gender comes from the combo, not from the edtGender text, which is visible only in View
    // mode.
    r.Gender = cbbGender->currentText().toStdString();
    r.JobTitle = w(edtTitle);
    r.EMail = w(edtEmail);
    r.Address = w(edtAddress);
    r.PostCode = w(edtPostCode);
    r.HandSet = w(edtHandSet);
    r.Phone = w(edtPhone);
    r.State = w(edtState);
    r.City = w(edtCity);
    // A valid birthday is sent normalised to ISO, so a date typed in the locale's format is sent
    // as "yyyy-MM-dd". An invalid or empty one leaves BirthDay at the record's default.
    const QDate birthday = birthdayOf(edtBirthday->text());
    if (birthday.isValid())
        r.BirthDay = birthday.toString(Qt::ISODate).toStdString();
    r.Remark = w(edtNote);
    r.Fax = w(edtFax);
    return r; // the codec cuts each text to its field
}

void TfrmUser::btnOkClick()
{
    switch (mode_) {
    case Mode::View:
        accept();
        break;
    case Mode::OwnDetails:
        sendDetails();
        break;
    case Mode::Password:
        sendPassword();
        break;
    }
}

void TfrmUser::sendDetails()
{
    // The error box is parented to the dialog's parent because this dialog closes right after,
    // even when the send failed.
    if (!core_.connection().sendToServer(protocol::buildChgInfo(detailsRecord())))
        MessageBoxes::show(parentWidget(), UserNotices::BoxKind::Error, QStringLiteral("Fail to update."));
    accept();
}

void TfrmUser::sendPassword()
{
    // Every failed check clears all three fields and puts the cursor back in the old password, so
    // the user retypes all three.
    auto again = [this](const QString& message) {
        edtOldPassWd->clear();
        edtNewPassWd1->clear();
        edtNewPassWd2->clear();
        edtOldPassWd->setFocus();
        MessageBoxes::show(this, UserNotices::BoxKind::Error, message);
    };
    // Checked locally against the password kept in the session state, before anything is sent.
    if (edtOldPassWd->text() != core_.state().LoginPassword)
        return again(QStringLiteral("Old password does not match."));
    if (edtNewPassWd1->text() != edtNewPassWd2->text())
        return again(QStringLiteral("Password does not match. Please check."));
    // The record holds 20 bytes; a longer password would be stored cut without a word.
    if (edtNewPassWd1->text().toUtf8().size() > 20)
        return again(QStringLiteral("The password can have at most 20 characters."));
    protocol::TChgPassRecord r;
    r.UserID = core_.state().LoginID.toStdString();
    // toStdString yields UTF-8, the same bytes whose length was checked above.
    r.NewPassword = edtNewPassWd1->text().toStdString();
    if (!core_.connection().sendToServer(protocol::buildChgPass(r)))
        MessageBoxes::show(parentWidget(), UserNotices::BoxKind::Error, QStringLiteral("Fail to update."));
    accept();
}

} // namespace oskel::client::ui
