/*
 * Runs the server's services with no window and a log stream in place of it. SIGINT and SIGTERM
 * are blocked before any thread exists. The settings are then loaded, their problems reported, and
 * a ServerCore built and started; its log lines reach `out` through a locked observer. The
 * function then sleeps in sigwait until one of those signals arrives, and stops the core.
 */
#include "app/HeadlessRunner.h"

#include <pthread.h>
#include <signal.h>

#include <iostream>
#include <mutex>

#include "server/core/ServerCore.h"
#include "server/store/Database.h"

namespace oskel::server {

namespace {
class StreamObserver : public ServerObserver {
public:
    explicit StreamObserver(std::ostream& out) : out_(out) {}
    void logLine(const std::string& line) override
    {
        // The lock stops lines written from different threads from interleaving on `out`.
        std::lock_guard lock(mutex_);
        out_ << line << std::endl;
    }

private:
    std::ostream& out_;
    std::mutex mutex_;
};
} // namespace

int runHeadless(const std::string& configPath, std::ostream& out, std::ostream& err, std::optional<LogLevel> logLevel)
{
    // The signals are taken by sigwait below; every thread started from here on
    // inherits the blocked mask.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::vector<std::string> problems;
    ServerSettings settings = ServerSettings::load(configPath, &problems);
    // The override is applied after loading, so it beats the file's LogLevel.
    if (logLevel)
        settings.logLevel = *logLevel;
    for (const auto& p : problems)
        err << "OskelServer: " << configPath << ": " << p << "\n";

    StreamObserver observer(out);
    std::unique_ptr<ServerCore> core;
    try {
        core = std::make_unique<ServerCore>(settings, observer);
    } catch (const DatabaseError& e) {
        // A database failure while building the core ends with status 1 before any service starts.
        err << "Critical error occured. Please re-install the application.\n" << e.what() << "\n";
        return 1;
    }
    const auto started = core->start();
    if (!started.started) {
        err << "OskelServer: the services did not start: " << started.error << "\n";
        return 1;
    }
    err << "OskelServer: TCP " << core->tcpPort() << ", FTP " << core->ftpPort() << ", UDP " << core->udpPort()
        << ", database " << settings.databaseName() << "\n";
    int sig = 0;
    // Because both signals are blocked, they do not end the process; sigwait returns once either
    // is pending.
    sigwait(&signals, &sig);
    // The services are stopped before the core is destroyed.
    core->stop();
    core.reset();
    return 0;
}

} // namespace oskel::server
