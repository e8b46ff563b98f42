/*
 * Runs programs for tests with given standard input and collects their exit status, output and
 * errors through temporary files. It also keeps the server binary as a child process in its own
 * temporary folder. ServerProcess writes a config with freshly chosen ports when it is built, so
 * cli calls can prepare users before start forks the server. start then waits until the TCP port
 * accepts a probe client. kill reaps the child, and the destructor kills it, so it does not
 * outlive the test; stored and log read what the server left in the folder.
 */
#pragma once

// OskelServer as a process in its own temporary folder, and a way to run programs.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include <soci/soci.h>
#include <soci/sqlite3/soci-sqlite3.h>

#include "ServerHarness.h"

namespace oskel::test {

// status holds the exit code, or -1 when the child ended without exiting normally, for example by
// a signal.
struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs a program with `input` on standard input and collects its output.
inline Result run(const std::vector<std::string>& args, const std::string& input = {},
                  const std::filesystem::path& dir = {})
{
    // Without a folder, the files are keyed by this process's id in the system temp directory; the
    // .err and .in files sit beside the output file.
    const auto outFile = dir.empty()
                             ? std::filesystem::temp_directory_path() / ("oskel-out-" + std::to_string(getpid()))
                             : dir / "out.txt";
    const auto errFile = outFile.string() + ".err";
    const auto inFile = outFile.string() + ".in";
    // The temporary stream is closed before the fork, so the child reads the complete input.
    std::ofstream(inFile) << input;
    const pid_t pid = fork();
    if (pid == 0) {
        freopen(inFile.c_str(), "r", stdin);
        freopen(outFile.c_str(), "w", stdout);
        freopen(errFile.c_str(), "w", stderr);
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // execv does not search PATH, so args[0] must be a path; if exec fails the child exits
        // 127, which run reports as status 127.
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    // Output files are read only after the child has ended, so they are complete.
    waitpid(pid, &status, 0);
    Result r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::stringstream o, e;
    o << std::ifstream(outFile).rdbuf();
    e << std::ifstream(errFile).rdbuf();
    r.out = o.str();
    r.err = e.str();
    std::filesystem::remove(outFile);
    std::filesystem::remove(errFile);
    std::filesystem::remove(inFile);
    return r;
}

// A headless OskelServer in its own folder.
class ServerProcess {
public:
    ServerProcess()
    {
        // Ports are chosen once per object, so every start of this object uses the same config;
        // the FTP port is written but not kept.
        tcp_ = freePort(SOCK_STREAM);
        udp_ = freePort(SOCK_DGRAM);
        config_ = dir_.path() / "config.ini";
        std::ofstream(config_) << "[Server Info]\ntcpServer=" << tcp_ << "\nftpServer=" << freePort(SOCK_STREAM)
                               << "\nudpServer=" << udp_ << "\nBindAddress=127.0.0.1\nEncryptMsg=0\n"
                               << "SessionBytesPerSecond=0\nSessionStatusPerSecond=0\nInvitesPerSecond=0\n";
    }
    ~ServerProcess() { kill(SIGKILL); }

    Result cli(std::vector<std::string> args, const std::string& input = {})
    {
        // For example, {"user","add","anna"} becomes OSKEL_SERVER_BIN --config <folder>/config.ini
        // user add anna, with its files in the server's folder.
        args.insert(args.begin(), {OSKEL_SERVER_BIN, "--config", config_.string()});
        return run(args, input, dir_.path());
    }

    // The headless services, or with `window` the window program (its platform and
    // session as the environment gives them). `wrapper` runs before the program, which
    // is appended to it with its arguments (a namespace, say).
    void start(bool window = false, const std::vector<std::string>& wrapper = {})
    {
        std::vector<std::string> args = wrapper;
        args.insert(args.end(), {OSKEL_SERVER_BIN, "--config", config_.string()});
        if (!window)
            args.push_back("--headless");
        pid_ = fork();
        if (pid_ == 0) {
            const std::string log = (dir_.path() / "server.log").string();
            // Appending keeps the output of earlier starts in the same log.
            freopen(log.c_str(), "a", stdout);
            freopen((log + ".err").c_str(), "a", stderr);
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        // Up once the port answers.
        for (int i = 0; i < 200; ++i) {
            try {
                TestClient probe(tcp_);
                return;
            } catch (const std::exception&) {
                std::this_thread::sleep_for(25ms);
            }
        }
        // FAIL returns from start only; the child keeps running until kill or the destructor.
        FAIL() << "OskelServer did not come up";
    }

    // SIGKILL, or SIGTERM and the exit status.
    int kill(int sig)
    {
        // With no child running it returns -1, so the destructor after an explicit kill does
        // nothing.
        if (pid_ <= 0)
            return -1;
        ::kill(pid_, sig);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        // A child ended by SIGKILL has not exited, so this gives -1; a child that exits on SIGTERM
        // gives its exit code.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    long long stored()
    {
        soci::session sql(*soci::factory_sqlite3(), "db=\"" + (dir_.path() / "oskel.db").string() + "\"");
        long long n = 0;
        sql << "SELECT COUNT(*) FROM T_UNDELIVEMSG", soci::into(n);
        return n;
    }

    std::string log()
    {
        std::stringstream s;
        s << std::ifstream(dir_.path() / "server.log").rdbuf();
        return s.str();
    }

    std::uint16_t port() const { return tcp_; }
    pid_t pid() const { return pid_; }
    const std::filesystem::path& config() const { return config_; }
    void appendConfig(const std::string& text) { std::ofstream(config_, std::ios::app) << text; }
    const std::filesystem::path& folder() const { return dir_.path(); }

private:
    TempDir dir_;
    std::filesystem::path config_;
    std::uint16_t tcp_ = 0;
    std::uint16_t udp_ = 0;
    // -1 means no child; start sets it and kill resets it.
    pid_t pid_ = -1;
};

} // namespace oskel::test
