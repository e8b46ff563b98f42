/*
 * Loopback plumbing the benchmarks share: a free port is picked and written into the server's
 * config, the server runs as a headless child, and clients connect to its port and write whole
 * buffers. run executes a program and waits for its exit code, while startHeadless leaves the
 * child running for the caller to kill and reap. statusKb reads memory figures of the calling
 * process, and waitFor turns the Qt event loop until a condition holds.
 */
#pragma once

// What the client benchmarks share: loopback ports and connections, running OskelServer
// as a child, the process's memory, and waiting on the event loop.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>

namespace oskel::bench {

inline std::uint16_t freePort(int type)
{
    const int fd = ::socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

inline int connectTo(std::uint16_t port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

inline void writeAll(int fd, const std::vector<std::uint8_t>& b)
{
    std::size_t done = 0;
    while (done < b.size()) {
        // write may take fewer bytes than asked, so the loop resumes at the offset; a failed or
        // zero-byte write ends it without telling the caller.
        const auto n = ::write(fd, b.data() + done, b.size() - done);
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

// Returns the child's exit code, or -1 when it ended on a signal; a failed exec shows as 127.
inline int run(const std::vector<std::string>& args)
{
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts OskelServer (`binary`) without a window on `config` as a child, its output in
// FOLDER/server.log; returns the child's pid.
inline pid_t startHeadless(const std::string& binary, const std::string& config, const std::string& folder)
{
    const pid_t pid = fork();
    if (pid == 0) {
        const std::string log = folder + "/server.log";
        freopen(log.c_str(), "w", stdout);
        freopen(log.c_str(), "a", stderr);
        execl(binary.c_str(), binary.c_str(), "--config", config.c_str(), "--headless", nullptr);
        _exit(127);
    }
    return pid;
}

inline long statusKb(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    // rfind at position 0 is a prefix test; atol skips the spaces and stops at the unit, so
    // "VmRSS:   51234 kB" gives 51234, and a missing field gives 0.
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    return 0;
}

inline bool waitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    // done is checked before the clock, so a condition already true returns true even with ms at
    // 0; each turn handles events for at most 5 ms.
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

} // namespace oskel::bench
