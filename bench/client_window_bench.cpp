// oskel-client-window-bench: the client's main window, shown with all three trees
// expanded, against a real OskelServer with 10,000 users in 200 departments. Prints how
// long the sign-in takes until the trees are shown, how long 10,000 status changes take
// until applied and painted, the longest stall of the window thread (the lateness of a
// 10 ms timer) and the memory the process holds. A figure, not a test.
//   oskel-client-window-bench [USERS] [DEPARTMENTS] [CHANGES]
// Runs on the platform the environment names (offscreen when none).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QTreeView>
#include <QVariant>

#include "BenchSupport.h"
#include "client/session/ContactTrees.h"
#include "client/session/TdmMain.h"
#include "client/session/ui/TfrmMain.h"
#include "protocol/MessageBuilder.h"
#include "protocol/PasswordCipher.h"

using namespace oskel;
using namespace oskel::bench;

int main(int argc, char** argv)
{
    // The offscreen platform is chosen only when neither a platform nor an X display is set.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt's test mode points QStandardPaths at test-only locations, so the client's files stay out
    // of the user's own folders.
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    // Arguments go through atoi, so a non-number reads as 0; leaving them out gives 10,000 users,
    // 200 departments and 10,000 changes.
    const int users = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int departments = argc > 2 ? std::atoi(argv[2]) : 200;
    const int changes = argc > 3 ? std::atoi(argv[3]) : 10000;
    // Raw sockets that sign in as other users and send the status changes the client has to apply.
    const int drivers = 100;

    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    const std::string config = folder + "/config.ini";
    // The chosen ports go into the server's config, so the bench knows where to connect.
    const std::uint16_t tcp = freePort(SOCK_STREAM);
    std::ofstream(config) << "[Server Info]\ntcpServer=" << tcp << "\nftpServer=" << freePort(SOCK_STREAM)
                          << "\nudpServer=" << freePort(SOCK_DGRAM)
                          << "\nBindAddress=127.0.0.1\nEncryptMsg=0\nSessionBytesPerSecond=0\nSessionStatusPerSecond="
                             "0\nInvitesPerSecond=0\nSignInTimeout=600\n";
    // The schema through the command line, the directory straight into the database
    // (plain-text passwords are taken at the first sign-in).
    if (run({OSKEL_SERVER_BIN, "--config", config, "dept", "add", "D000"}) != 0) {
        std::fprintf(stderr, "oskel-client-bench: OskelServer did not create the database\n");
        return 1;
    }
    {
        QSqlDatabase d = QSqlDatabase::addDatabase("QSQLITE", "bench");
        d.setDatabaseName(QString::fromStdString(folder + "/oskel.db"));
        d.open();
        QSqlQuery q(d);
        d.transaction();
        // Starts at 1 because the command line above already created D000; names are zero-padded
        // to three digits, so i = 7 gives D007.
        for (int i = 1; i < departments; ++i) {
            q.prepare("INSERT INTO T_GROUP (GroupName, Rights) VALUES (?, '11111111')");
            q.addBindValue(QString("D%1").arg(i, 3, 10, QChar('0')));
            q.exec();
        }
        // The department ID is looked up by name and stored as text; the statement is prepared
        // once and rebound on each turn.
        q.prepare("INSERT INTO T_USER (UserLog, FirstName, LastName, PassWd, DeptID, Rights, Disable) "
                  "SELECT ?, ?, 'User', 'pw', (SELECT CAST(ID AS TEXT) FROM T_GROUP WHERE GroupName = ?), "
                  "'11111111', 0");
        for (int i = 0; i < users; ++i) {
            q.addBindValue(QString("u%1").arg(i, 5, 10, QChar('0')));
            // (i * 7919) % users spreads the display names so they do not sort like the IDs: with
            // 10,000 users, u00001 is Name 07919 and u00002 is Name 05838.
            q.addBindValue(QString("Name %1").arg((i * 7919) % users, 5, 10, QChar('0')));
            // Users are dealt round the departments: with 200 of them, u00201 lands in D001.
            q.addBindValue(QString("D%1").arg(i % departments, 3, 10, QChar('0')));
            q.exec();
        }
        // One transaction for all the inserts, committed before the server opens the file.
        d.commit();
        d.close();
    }
    // Done only here, after the block's QSqlDatabase handle has gone out of scope.
    QSqlDatabase::removeDatabase("bench");

    std::fprintf(stderr, "directory written\n");
    const pid_t server = startHeadless(OSKEL_SERVER_BIN, config, folder);
    // Polls up to 400 times at 25 ms, about 10 s, until the server accepts; if it never does, the
    // bench goes on regardless.
    for (int i = 0; i < 400; ++i) {
        const int fd = connectTo(tcp);
        if (fd >= 0) {
            ::close(fd);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }

    client::SessionOptions options;
    options.databasePath = dir.path() + "/client/client.db";
    // A UDP range of a single port on the loopback address.
    options.udpPortFirst = freePort(SOCK_DGRAM);
    options.udpPortLast = options.udpPortFirst;
    options.udpBindAddress = QHostAddress::LocalHost;
    options.watchNetwork = false;
    client::TdmMain core(options);
    if (!core.DataModuleCreate())
        return 1;
    client::ui::TfrmMain window(core);
    window.resize(260, 700);
    window.show();
    // The three trees that paintAll expands and paints.
    QTreeView* trees[] = {window.tvAll(), window.tvActive(), window.tvMyGroup()};
    // The window thread's stalls: how late a 10 ms timer fires.
    QElapsedTimer tick;
    qint64 lastTick = 0, longestStall = 0;
    QTimer probe;
    probe.setInterval(10);
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = tick.elapsed();
        // A lastTick of 0 marks the first tick, which has no predecessor; ticks at 100 and 125 ms
        // record a stall of 15 ms.
        if (lastTick)
            longestStall = std::max(longestStall, now - lastTick - 10);
        lastTick = now;
    });
    tick.start();
    probe.start();
    const auto paintAll = [&] {
        for (QTreeView* v : trees) {
            v->expandAll();
            // repaint paints at once instead of queueing, so the painting falls inside the timed
            // spans.
            v->viewport()->repaint();
        }
    };
    // Resident memory before the sign-in, printed next to the final figure.
    const long rssStart = statusKb("VmRSS:");

    client::SignInRequest request;
    request.userId = "u00000";
    request.password = "pw";
    request.host = "127.0.0.1";
    request.port = tcp;
    QElapsedTimer t;
    t.start();
    core.signIn(request);
    if (!waitFor([&] { return core.state().SignedIn; }, 60000)) {
        std::fprintf(stderr, "oskel-client-bench: no sign-in\n");
        kill(server, SIGKILL);
        return 1;
    }
    // Handles what the sign-in queued before the trees are painted and the clock is read.
    QCoreApplication::processEvents();
    paintAll();
    const double signInMs = static_cast<double>(t.nsecsElapsed()) / 1e6;
    // The longest single read the client's connection has recorded so far, reported as the read of
    // the sign-in reply.
    const double suclogMs = static_cast<double>(core.connection().longestReadNanos()) / 1e6;
    std::printf("directory: %d users in %d departments\n", users, departments);
    std::printf("full sign-in until the trees are shown and painted: %.1f ms wall (server included); "
                "the read that carried the sign-in reply took %.1f ms in the client\n",
                signInMs, suclogMs);

    // Other users sign in (no directory) and change their status; the core applies it all.
    std::vector<int> fds;
    // Drivers are u00001 upwards, at most 100 and never past the last user; each signs in without
    // the directory and reports Online at once.
    for (int i = 1; i <= drivers && i < users; ++i) {
        const int fd = connectTo(tcp);
        protocol::TLoginRecord login;
        login.UserID = QString("u%1").arg(i, 5, 10, QChar('0')).toStdString();
        // The driver's raw login carries the password enciphered, where the client's request above
        // takes it plain.
        login.Password = protocol::encipherText("pw");
        login.NoDirectory = true;
        writeAll(fd, protocol::buildLogin(login));
        protocol::TStatusRecord online;
        online.UserID = login.UserID;
        online.Status = "Online";
        writeAll(fd, protocol::buildStatus(online));
        fds.push_back(fd);
    }
    // Drain what the drivers receive so the server never holds their queues.
    std::atomic<bool> stop{false};
    std::thread drain([&] {
        std::vector<char> buf(1 << 16);
        while (!stop) {
            for (int fd : fds) {
                // Nonblocking reads empty each socket before the 1 ms sleep.
                while (::recv(fd, buf.data(), buf.size(), MSG_DONTWAIT) > 0) {
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    QElapsedTimer phase;
    phase.start();
    const bool driversIn = waitFor(
        [&] {
            int online = 0;
            for (const auto& u : core.trees().UserList())
                online += u->OnlineFlag;
            // Requires one more online user than there are drivers, the client's own account
            // u00000 counting too.
            return online >= static_cast<int>(fds.size()) + 1;
        },
        60000);
    std::fprintf(stderr, "drivers signed in: %s after %lld ms\n", driversIn ? "all" : "NOT all",
                 static_cast<long long>(phase.elapsed()));
    // A condition that never holds gives 300 ms of event handling, so the sign-ins settle before
    // the timed phase.
    waitFor([] { return false; }, 300);

    const char* statuses[] = {"Busy", "Away", "Online", "N/A"};
    // Counters taken before the phase, so the printed figures are the phase's differences.
    const auto framesBefore = core.connection().framesHandled();
    const auto readNsBefore = core.connection().readNanos();
    const auto readsBefore = core.connection().readsHandled();
    const int layoutsBefore = core.trees().tvAll().layoutChanges();
    t.restart();
    // Integer division: 10,000 changes over 100 drivers is 100 rounds; a remainder, such as 50 of
    // 10,050, is not sent.
    const int perDriver = changes / static_cast<int>(fds.size());
    for (int k = 0; k < perDriver; ++k) {
        for (std::size_t i = 0; i < fds.size(); ++i) {
            protocol::TStatusRecord r;
            r.UserID = QString("u%1").arg(static_cast<int>(i) + 1, 5, 10, QChar('0')).toStdString();
            // Driver i in round k sends statuses[(k + i) % 4], so each user's status changes every
            // round and neighbouring drivers differ within a round.
            r.Status = statuses[(k + static_cast<int>(i)) % 4];
            writeAll(fds[i], protocol::buildStatus(r));
        }
    }
    // The wait ends once the client has handled one frame more per status sent, counted from the
    // baseline.
    const auto expected = framesBefore + static_cast<std::uint64_t>(perDriver) * fds.size();
    // Up to 120 s; all records whether the count was reached.
    const bool all = waitFor([&] { return core.connection().framesHandled() >= expected; }, 120000);
    QCoreApplication::processEvents();
    paintAll();
    const double applyMs = static_cast<double>(t.nsecsElapsed()) / 1e6;
    std::printf("%d status changes of %zu users: %s and painted after %.1f ms wall (server relay included); "
                "client work %.1f ms in %llu reads, %d layout changes of the department tree\n",
                perDriver * static_cast<int>(fds.size()), fds.size(), all ? "all applied" : "NOT all applied", applyMs,
                static_cast<double>(core.connection().readNanos() - readNsBefore) / 1e6,
                static_cast<unsigned long long>(core.connection().readsHandled() - readsBefore),
                core.trees().tvAll().layoutChanges() - layoutsBefore);
    // The drain thread stops before the sockets it reads are closed.
    stop = true;
    drain.join();
    for (int fd : fds)
        ::close(fd);
    std::printf("longest stall of the window thread (10 ms timer lateness, sign-in to here): %lld ms\n",
                static_cast<long long>(longestStall));
    // VmHWM is the peak resident size the process reached.
    std::printf("memory: RSS %.1f MB (%.1f MB before the sign-in), peak %.1f MB\n", statusKb("VmRSS:") / 1024.0,
                rssStart / 1024.0, statusKb("VmHWM:") / 1024.0);
    // SIGTERM lets the server stop, and waitpid reaps the child.
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    return 0;
}
