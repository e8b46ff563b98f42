#pragma once

#include <QDialog>
#include <QStringList>

#include "client/session/TdmMain.h"

class QTreeWidget;

namespace oskel::client::ui {

// The user picker: the departments with their users, each with a check box; checking a
// department checks its users. checkedIds() gives the checked users in tree order.
class TfrmSelUser : public QDialog {
    Q_OBJECT
public:
    explicit TfrmSelUser(TdmMain& core, QWidget* parent = nullptr);

    QStringList checkedIds() const;
    QTreeWidget* tree() const { return tvSelUser; }

private:
    QTreeWidget* tvSelUser = nullptr;
};

} // namespace oskel::client::ui
