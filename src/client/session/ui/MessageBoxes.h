#pragma once

#include <functional>

#include <QPointer>
#include <QString>
#include <QWidget>

#include "client/session/UserNotices.h"

class QMessageBox;

namespace oskel::client::ui {

// The client's message boxes: window-modal, opened with open() and answered through a
// callback, never a nested event loop. The caption is the kind's name.
class MessageBoxes {
public:
    using Done = std::function<void(bool accepted)>;
    static QMessageBox* show(QWidget* parent, UserNotices::BoxKind kind, const QString& text, Done done = {});
    static QString caption(UserNotices::BoxKind kind);
};

} // namespace oskel::client::ui
