#pragma once

#include "client/session/IdleTimeSource.h"

namespace oskel::client::ui {

// The user's idle time: the X11 screen-saver extension on X11, else the session's
// org.freedesktop.ScreenSaver GetSessionIdleTime where offered, else never idle.
class DesktopIdleTime : public IdleTimeSource {
public:
    DesktopIdleTime();
    std::int64_t idleSeconds() const override;

private:
    enum class Source { Never, X11, DBus };
    Source source_ = Source::Never;
};

} // namespace oskel::client::ui
