#pragma once

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace oskel::client::ui {

// Places a new window of a kind below and to the right of the last one of that kind
// that is still shown, so that they do not cover each other; back to the top left of
// the screen's free area where the next step would leave it.
inline void cascadeFrom(QWidget& window, const QWidget* last)
{
    if (!last || !last->isVisible())
        return;
    constexpr int kStep = 28;
    QPoint at = last->pos() + QPoint(kStep, kStep);
    const QScreen* screen = last->screen() ? last->screen() : QGuiApplication::primaryScreen();
    if (screen) {
        const QRect free = screen->availableGeometry();
        const QSize size = window.frameGeometry().size().expandedTo(window.size());
        if (at.x() + size.width() > free.right() || at.y() + size.height() > free.bottom())
            at = free.topLeft() + QPoint(kStep, kStep);
    }
    window.move(at);
}

} // namespace oskel::client::ui
