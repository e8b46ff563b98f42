#pragma once

#include <QDialog>
#include <QMap>

#include "client/session/TdmMain.h"

class QCheckBox;
class QLineEdit;
class QSpinBox;
class QTabWidget;

namespace oskel::client::ui {

// The "Options" dialog: the signed-in user's switches on four tabs, the folder for
// received files and the inactivity rule. "&Save" stores them, "&Cancel" nothing.
class TfrmSetting : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSetting(TdmMain& core, QWidget* parent = nullptr);

    // The check box of a setting key ("POPMSG", "PLAYSOUND", ...).
    QCheckBox* box(const QString& key) const { return boxes_.value(key); }

signals:
    void topWindowChanged(bool onTop);

private:
    void FormCreate();
    void btnOkClick();
    void cbChgStatusClick();
    void chooseFolder();

    TdmMain& core_;
    QMap<QString, QCheckBox*> boxes_;
    QMap<QString, bool> defaults_;
    QTabWidget* tabs_ = nullptr;
    QLineEdit* edtDic = nullptr;
    QCheckBox* cbChgStatus = nullptr;
    QSpinBox* spedtFen = nullptr;
};

} // namespace oskel::client::ui
