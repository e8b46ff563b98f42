/*
 * Drives the tray icon from three timers the object owns: `poll_` asks the attention callback each
 * second, `blink_` steps through the message frames every 500 ms, and `alert_` flashes the window
 * with a sound every 5 s while the blinking lasts. `showStatus` stores the status picture, which
 * `stopBlinking` puts back. A click on the icon either answers the attention or calls
 * `showWindow_`.
 */
#include "client/session/ui/TrayBlinker.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <QWidget>

#include "client/session/Presence.h"
#include "client/session/UserNotices.h"
#include "client/session/ui/Pictures.h"

namespace oskel::client::ui {

TrayBlinker::TrayBlinker(QSystemTrayIcon& tray, QWidget& window, UserNotices& notices, std::function<void()> showWindow)
    : QObject(&window), tray_(tray), window_(window), notices_(notices), showWindow_(std::move(showWindow))
{
    showStatus(Presence::Offline);
    connect(&tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
        // A single click (Trigger) is handled exactly like a double click.
        if (r == QSystemTrayIcon::DoubleClick || r == QSystemTrayIcon::Trigger)
            trayDoubleClicked();
    });
    poll_.setInterval(1000);
    connect(&poll_, &QTimer::timeout, this, &TrayBlinker::pollAttention);
    blink_.setInterval(500);
    connect(&blink_, &QTimer::timeout, this, [this] { tray_.setIcon(Pictures::messageFrame(blinkFrame_++)); });
    alert_.setInterval(5000);
    connect(&alert_, &QTimer::timeout, this, [this] {
        // Stops itself if it fires after the blinking has ended.
        if (!blink_.isActive()) {
            alert_.stop();
            return;
        }
        QApplication::alert(&window_);
        notices_.sound(QStringLiteral("Sent.wav"));
    });
}

void TrayBlinker::setAttention(std::function<bool()> pending, std::function<void()> answer)
{
    attentionPending_ = std::move(pending);
    attentionAnswer_ = std::move(answer);
    // Polling only starts once the callbacks exist; a later call replaces them.
    poll_.start();
}

void TrayBlinker::showStatus(const QString& status)
{
    status_ = status;
    // While blinking, the status is only stored; `stopBlinking` shows it later.
    if (!blink_.isActive())
        tray_.setIcon(Pictures::trayIcon(Presence::trayIcon(status)));
}

void TrayBlinker::pollAttention()
{
    const bool pending = attentionPending_ && attentionPending_();
    // What it blinked for was shown another way (a clicked notice, the task bar).
    if (blink_.isActive() && !pending)
        stopBlinking();
    if (blink_.isActive() || !pending)
        return;
    // Frame 0 is shown at once; the blink timer then shows 1, 2, and so on.
    blinkFrame_ = 0;
    tray_.setIcon(Pictures::messageFrame(blinkFrame_++));
    blink_.start();
    alert_.start();
}

void TrayBlinker::stopBlinking()
{
    blink_.stop();
    alert_.stop();
    tray_.setIcon(Pictures::trayIcon(Presence::trayIcon(status_)));
}

void TrayBlinker::trayDoubleClicked()
{
    if (!blink_.isActive()) {
        showWindow_();
        return;
    }
    stopBlinking();
    // If the answer leaves messages pending, the next poll starts the blinking again.
    if (attentionAnswer_)
        attentionAnswer_();
}

} // namespace oskel::client::ui
