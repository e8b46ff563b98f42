/*
 * Builds non-blocking message boxes: each kind gets its icon and buttons, the box deletes itself
 * when closed, and an optional callback learns whether an accepting button was pressed.
 */
#include "client/session/ui/MessageBoxes.h"

#include <QMessageBox>

namespace oskel::client::ui {

QString MessageBoxes::caption(UserNotices::BoxKind kind)
{
    switch (kind) {
    case UserNotices::BoxKind::Warning:
        return QStringLiteral("Warning");
    case UserNotices::BoxKind::Error:
        return QStringLiteral("Error");
    case UserNotices::BoxKind::Information:
        return QStringLiteral("Information");
    case UserNotices::BoxKind::Confirm:
        return QStringLiteral("Confirm");
    }
    // Reached only for a value outside the listed kinds.
    return {};
}

QMessageBox* MessageBoxes::show(QWidget* parent, UserNotices::BoxKind kind, const QString& text, Done done)
{
    QMessageBox::Icon icon = QMessageBox::Information;
    // Only Confirm has two buttons; every other kind shows Ok.
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    switch (kind) {
    case UserNotices::BoxKind::Warning:
        icon = QMessageBox::Warning;
        break;
    case UserNotices::BoxKind::Error:
        icon = QMessageBox::Critical;
        break;
    case UserNotices::BoxKind::Information:
        break;
    case UserNotices::BoxKind::Confirm:
        icon = QMessageBox::Question;
        buttons = QMessageBox::Yes | QMessageBox::No;
        break;
    }
    auto* box = new QMessageBox(icon, caption(kind), text, buttons, parent);
    // The returned pointer is valid only until the box closes.
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QMessageBox::finished, box, [box, done](int) {
        if (!done)
            return;
        const auto* clicked = box->clickedButton();
        // No clicked button, for example a box closed with Escape, counts as a refusal. Ok has
        // AcceptRole and Yes has YesRole, so both give true; No gives false.
        const auto role = clicked ? box->buttonRole(const_cast<QAbstractButton*>(clicked)) : QMessageBox::RejectRole;
        done(role == QMessageBox::AcceptRole || role == QMessageBox::YesRole);
    });
    // open() shows the box window-modal and returns at once.
    box->open();
    return box;
}

} // namespace oskel::client::ui
