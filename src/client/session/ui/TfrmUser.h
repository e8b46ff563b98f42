#pragma once

#include <QDialog>

#include "client/session/TdmMain.h"

class QComboBox;
class QLineEdit;
class QStackedWidget;

namespace oskel::client::ui {

// "User Details": another user's details (read-only), the own details (sent as
// "chginfo") or the password change (sent as "chgpass"). The change is confirmed by the
// server's echo, which the core announces.
class TfrmUser : public QDialog {
    Q_OBJECT
public:
    enum class Mode { View, OwnDetails, Password };

    TfrmUser(TdmMain& core, Mode mode, const TUser* user, QWidget* parent = nullptr);

    // The record the own-details mode sends, from the fields (public for tests).
    protocol::TChgInfoRecord detailsRecord() const;

private:
    void fill(const TUser& user);
    void btnOkClick();
    void sendDetails();
    void sendPassword();

    TdmMain& core_;
    Mode mode_;
    QStackedWidget* pages_ = nullptr;
    QLineEdit* edtUserLog = nullptr;
    QLineEdit* edtFirstName = nullptr;
    QLineEdit* edtLastname = nullptr;
    QLineEdit* edtDept = nullptr;
    QComboBox* cbbGender = nullptr;
    QLineEdit* edtGender = nullptr;
    QLineEdit* edtTitle = nullptr;
    QLineEdit* edtNote = nullptr;
    QLineEdit* edtState = nullptr;
    QLineEdit* edtPostCode = nullptr;
    QLineEdit* edtHandSet = nullptr;
    QLineEdit* edtCity = nullptr;
    QLineEdit* edtAddress = nullptr;
    QLineEdit* edtPhone = nullptr;
    QLineEdit* edtFax = nullptr;
    QLineEdit* edtEmail = nullptr;
    QLineEdit* edtBirthday = nullptr;
    QLineEdit* edtOldPassWd = nullptr;
    QLineEdit* edtNewPassWd1 = nullptr;
    QLineEdit* edtNewPassWd2 = nullptr;
};

} // namespace oskel::client::ui
