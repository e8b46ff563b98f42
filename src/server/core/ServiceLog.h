#pragma once

#include <atomic>
#include <memory>
#include <string>

#include <spdlog/logger.h>

#include "server/base/LogText.h"
#include "server/base/ServerObserver.h"

namespace oskel::server {

// The server's two logs under one LogLevel: the spdlog logger of every subsystem
// (standard error) and the lines the window or the headless runner shows (through the
// observer). Every message is escaped on its way out (escapeLogText), so that a text a
// peer sent cannot forge a line. The observer's other events are passed on unchanged.
class ServiceLog final : public ServerObserver {
public:
    explicit ServiceLog(ServerObserver& target);

    const std::shared_ptr<spdlog::logger>& logger() const { return logger_; }
    void setLevel(LogLevel level);
    LogLevel level() const { return level_; }

    // An observer line at info level (sign-in, sign-out, start, stop).
    void logLine(const std::string& line) override;
    // An observer line at warning level (a message the offline store refused).
    void warningLine(const std::string& line);

    void userAdded(const ActiveUser& row) override { target_.userAdded(row); }
    void userUpdated(const ActiveUser& row) override { target_.userUpdated(row); }
    void userRemoved(std::uint64_t session) override { target_.userRemoved(session); }
    void userCount(std::size_t count) override { target_.userCount(count); }
    void stateChanged(bool running, const std::vector<std::string>& addresses) override
    {
        target_.stateChanged(running, addresses);
    }

private:
    ServerObserver& target_;
    std::shared_ptr<spdlog::logger> logger_;
    std::atomic<LogLevel> level_{LogLevel::Info};
};

} // namespace oskel::server
