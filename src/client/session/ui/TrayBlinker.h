#pragma once

#include <functional>

#include <QObject>
#include <QString>
#include <QTimer>

class QSystemTrayIcon;
class QWidget;

namespace oskel::client {
class UserNotices;
} // namespace oskel::client

namespace oskel::client::ui {

// The tray icon's picture and its attention signal. Once per second it asks whether
// unread messages wait in hidden windows; while they do, the icon blinks through the
// message frames and the main window flashes with a sound every 5 s. A click on the
// blinking icon answers them and ends the blinking; on the still icon it shows the
// main window.
class TrayBlinker : public QObject {
    Q_OBJECT
public:
    TrayBlinker(QSystemTrayIcon& tray, QWidget& window, UserNotices& notices, std::function<void()> showWindow);

    void setAttention(std::function<bool()> pending, std::function<void()> answer);
    // The own status's picture, shown whenever the icon does not blink.
    void showStatus(const QString& status);
    bool blinking() const { return blink_.isActive(); }

private:
    void pollAttention();
    void stopBlinking();
    void trayDoubleClicked();

    QSystemTrayIcon& tray_;
    QWidget& window_;
    UserNotices& notices_;
    std::function<void()> showWindow_;
    std::function<bool()> attentionPending_;
    std::function<void()> attentionAnswer_;
    QTimer poll_;
    QTimer blink_;
    QTimer alert_;
    int blinkFrame_ = 0;
    QString status_;
};

} // namespace oskel::client::ui
