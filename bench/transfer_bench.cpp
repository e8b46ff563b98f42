// oskel-transfer-bench: file transfer through the client's engine against a real
// OskelServer on loopback. Prints, for a file of SIZE MiB (1024 by default), the upload
// and download speed through a transfer window and through the curl command line doing
// the same transfers in the same run (and their ratio), the window thread's longest stall
// while the window's transfer runs (the lateness of a 10 ms timer), the process's memory
// before and after, and whether ten transfers at once (five up, five down) all complete.
// A figure, not a test. Everything it writes lies in a temporary folder it removes.
//   oskel-transfer-bench [SIZE_MIB] [ROUNDS]
// Runs on the platform the environment names (offscreen when none).

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include "BenchSupport.h"
#include "client/session/TdmMain.h"
#include "client/session/UdpEndpoint.h"
#include "client/transfer/Transfer.h"
#include "client/transfer/TransferCore.h"
#include "client/transfer/TransferNames.h"
#include "client/transfer/ui/TfrmTransfer.h"
#include "client/transfer/ui/TransferWindows.h"
#include "protocol/GuidText.h"

using namespace oskel;
using namespace oskel::bench;

namespace {

// Writes bytes bytes by repeating one 1 MiB block, cutting the last write to what is left: 2.5 MiB
// writes 1, 1, then 0.5 MiB. Returns false if the file cannot be opened or a write writes nothing.
// A size of zero leaves an empty file.
bool writeFile(const QString& path, qint64 bytes)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return false;
    // Left uninitialized because the next loop sets every byte.
    QByteArray block(1 << 20, Qt::Uninitialized);
    // Each byte is computed from its index, so every run writes the same contents.
    for (int i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 131 + (i >> 8));
    for (qint64 left = bytes; left > 0; left -= block.size())
        if (f.write(block.constData(), std::min<qint64>(left, block.size())) <= 0)
            return false;
    // flush hands Qt's buffered bytes to the file; the QFile destructor then closes it.
    return f.flush();
}

// Runs the event loop until `done` or `ms` passed, sleeping while nothing happens (the
// 10 ms probe wakes it), so the benchmark itself takes no core from the transfers.
bool waitIdle(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        // The deadline is checked only when an event wakes the loop, so the return can come after
        // ms. With the 10 ms probe running, a wake-up comes at least every tick.
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// The curl command line, run while the event loop goes on: seconds for the whole command,
// or a negative figure on failure.
double curlSeconds(const std::vector<std::string>& args)
{
    // -g turns off curl's URL globbing, -sS hides the progress meter but keeps errors, and
    // --disable-epsv makes passive transfers use PASV instead of EPSV.
    QStringList list = {"-sS", "-g", "--disable-epsv"};
    for (const auto& a : args)
        list.append(QString::fromStdString(a));
    QProcess curl;
    QElapsedTimer t;
    t.start();
    curl.start("/usr/bin/curl", list);
    if (!curl.waitForStarted())
        return -1;
    // Up to ten minutes, with the event loop running, so the client engine and the probe keep
    // working while curl transfers.
    waitIdle([&] { return curl.state() == QProcess::NotRunning; }, 600000);
    // Covers the whole command, from process start through sign-in and connection to exit, not the
    // data alone.
    const double seconds = static_cast<double>(t.nsecsElapsed()) / 1e9;
    return curl.exitStatus() == QProcess::NormalExit && curl.exitCode() == 0 ? seconds : -1.0;
}

// Accepts each visible message box, so the dialogs transfers raise do not pile up between rounds.
void answerBoxes()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            box->accept();
}

// Decimal megabytes: 1073741824 bytes in 2 s gives about 537 MB/s. Zero or negative seconds, the
// failure figure, give 0.
double mbPerSecond(qint64 bytes, double seconds)
{
    return seconds > 0 ? static_cast<double>(bytes) / 1e6 / seconds : 0.0;
}

} // namespace

int main(int argc, char** argv)
{
    // Offscreen is chosen only when neither a Qt platform nor an X display is named.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Qt's test mode sends the standard writable locations to test folders, away from the user's
    // own.
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    // MiB to bytes: the default 1024 gives 1073741824. A non-numeric argument gives 0 through
    // atoll.
    const qint64 size = (argc > 1 ? std::atoll(argv[1]) : 1024) * 1024 * 1024;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 2;

    // Removed with its contents when dir goes out of scope at any return from main.
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    const std::string folder = dir.path().toStdString();
    const std::string config = folder + "/config.ini";
    const std::uint16_t tcp = freePort(SOCK_STREAM);
    const std::uint16_t ftp = freePort(SOCK_STREAM);
    // Three separate ports for the server's services, all bound to loopback, written as the
    // settings file the server reads.
    std::ofstream(config) << "[Server Info]\ntcpServer=" << tcp << "\nftpServer=" << ftp
                          << "\nudpServer=" << freePort(SOCK_DGRAM)
                          << "\nBindAddress=127.0.0.1\nEncryptMsg=0\nLimitFileTrans=0\n";
    // Run before the server starts: the dept command creates the database file that the insert
    // below needs.
    if (run({OSKEL_SERVER_BIN, "--config", config, "dept", "add", "Bench"}) != 0) {
        std::fprintf(stderr, "oskel-transfer-bench: OskelServer did not create the database\n");
        return 1;
    }
    {
        // A plain-text password is taken once at the first sign-in (then stored hashed).
        QSqlDatabase d = QSqlDatabase::addDatabase("QSQLITE", "bench");
        d.setDatabaseName(QString::fromStdString(folder + "/oskel.db"));
        d.open();
        QSqlQuery q(d);
        // Adds one 'sender' row for each row of T_GROUP, with that row's ID as its department and
        // all eight rights set.
        q.exec("INSERT INTO T_USER (UserLog, FirstName, LastName, PassWd, DeptID, Rights, Disable) "
               "SELECT 'sender', 'Sender', 'Bench', 'pw', CAST(ID AS TEXT), '11111111', 0 FROM T_GROUP");
        d.close();
    }
    // Only after the block's end, once d no longer holds the connection; Qt warns when a
    // connection still in use is removed.
    QSqlDatabase::removeDatabase("bench");
    const pid_t server = startHeadless(OSKEL_SERVER_BIN, config, folder);
    // Polls up to 400 times 25 ms, about 10 s, until the TCP port accepts. If it never does, the
    // sign-in wait below reports it.
    for (int i = 0; i < 400; ++i) {
        const int fd = connectTo(tcp);
        if (fd >= 0) {
            ::close(fd);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // Every failure after the server starts goes through here, so the server is killed and reaped
    // before main returns 1.
    const auto fail = [server](const char* what) {
        std::fprintf(stderr, "oskel-transfer-bench: %s\n", what);
        kill(server, SIGKILL);
        waitpid(server, nullptr, 0);
        return 1;
    };

    // The client's database lies in the temporary folder; one fixed loopback UDP port and no
    // network watching keep the client to this machine.
    client::SessionOptions options;
    options.databasePath = dir.path() + "/client/client.db";
    options.udpPortFirst = freePort(SOCK_DGRAM);
    options.udpPortLast = options.udpPortFirst;
    options.udpBindAddress = QHostAddress::LocalHost;
    options.watchNetwork = false;
    client::TdmMain core(options);
    if (!core.DataModuleCreate())
        return fail("no client database");
    // Boxes of transfers without a window (the ten at once) are printed.
    QObject::connect(&core.notices(), &client::UserNotices::boxRequested, [](client::UserNotices::BoxKind, const QString& text) {
        if (text != "File-transfer completed")
            std::printf("box: %s\n", text.toUtf8().constData());
    });
    client::TransferCore transfers(core.services());
    client::ui::TransferWindows windows(transfers);
    std::vector<client::ui::TfrmTransfer*> opened;
    QObject::connect(&windows, &client::ui::TransferWindows::windowOpened,
                     [&opened](client::ui::TfrmTransfer* w) { opened.push_back(w); });
    client::SignInRequest request;
    request.userId = "sender";
    request.password = "pw";
    request.host = "127.0.0.1";
    request.port = tcp;
    core.signIn(request);
    // Up to 30 s for the sign-in to finish.
    if (!waitFor([&] { return core.state().SignedIn; }, 30000))
        return fail("no sign-in");
    // chooseFileServer picks among these addresses, so at least one must have answered first.
    if (!waitFor(
            [&] {
                for (const auto& s : core.udp().serverIPs())
                    if (s.Answered)
                        return true;
                return false;
            },
            10000))
        return fail("the server's address never answered");
    // curl follows the mode the client chose for its own file server. In active mode "--ftp-port
    // -" makes curl use the control connection's address.
    const auto chosen = client::TransferNames::chooseFileServer(core.udp().serverIPs(), false);
    const bool passive = chosen && chosen->passive;
    const std::string ftpUrl = "ftp://127.0.0.1:" + std::to_string(ftp) + "/";
    std::vector<std::string> mode = {"--user", "sender:pw"};
    if (!passive)
        mode.insert(mode.end(), {"--ftp-port", "-"});

    const QString source = dir.path() + "/source.bin";
    if (!writeFile(source, size))
        return fail("cannot write the source file");

    // The window thread's stalls: how late a 10 ms timer fires while a window transfers.
    QElapsedTimer tick;
    // A stall is the gap between ticks beyond the 10 ms interval: ticks at 100 and 145 ms count as
    // 35 ms.
    qint64 lastTick = 0, longestStall = 0, longestCurlStall = 0;
    bool measuring = false, measuringCurl = false;
    QTimer probe;
    probe.setInterval(10);
    probe.setTimerType(Qt::PreciseTimer);
    const bool verbose = qEnvironmentVariableIsSet("OSKEL_BENCH_VERBOSE");
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = tick.elapsed();
        // lastTick of 0 marks the first tick after a reset, which has no gap to measure yet.
        if (measuringCurl && lastTick)
            longestCurlStall = std::max(longestCurlStall, now - lastTick - 10);
        if (measuring && lastTick) {
            longestStall = std::max(longestStall, now - lastTick - 10);
            // In verbose mode each stall over 50 ms is printed with its time.
            if (verbose && now - lastTick - 10 > 50)
                std::printf("stall of %lld ms at %lld ms\n", static_cast<long long>(now - lastTick - 10),
                            static_cast<long long>(now));
        }
        lastTick = now;
    });
    tick.start();
    probe.start();
    // Resident size before any transfer, the first of the memory figures printed at the end.
    const long rssStart = statusKb("VmRSS:");

    // One upload through a send window (offered to ourselves, so a receive window opens),
    // then the download through that receive window. Seconds for each, negative on failure.
    const auto engineRound = [&](const QString& target) -> std::pair<double, double> {
        // Cleared so the new send window is opened[0] and the receive window opened[1].
        opened.clear();
        windows.sendFiles({"sender"}, {source});
        if (opened.size() != 1)
            return {-1, -1};
        client::ui::TfrmTransfer* send = opened[0];
        QElapsedTimer t;
        measuring = true;
        lastTick = 0;
        t.start();
        if (verbose)
            std::printf("upload starts at %lld ms\n", static_cast<long long>(tick.elapsed()));
        // The upload starts at the window's OK button.
        send->btnOKClick();
        // The upload counts as finished when a second window opens, the receive window for the
        // offer to ourselves, so its time runs from OK to the offer's arrival.
        bool done = waitIdle([&] { return opened.size() == 2; }, 600000);
        const double up = done ? static_cast<double>(t.nsecsElapsed()) / 1e9 : -1;
        measuring = false;
        answerBoxes();
        if (!done)
            return {up, -1};
        client::ui::TfrmTransfer* receive = opened[1];
        // The download is aimed at target through the receive window's file name field.
        receive->findChild<QLineEdit*>("edtRCVFileName")->setText(target);
        measuring = true;
        lastTick = 0;
        t.start();
        if (verbose)
            std::printf("download starts at %lld ms\n", static_cast<long long>(tick.elapsed()));
        receive->btnOKClick();
        // Finishes as soon as target exists; the size check below then turns any other size than
        // the source's into -1.
        done = waitIdle([&] { return QFileInfo::exists(target); }, 600000);
        if (verbose)
            std::printf("download ends at %lld ms\n", static_cast<long long>(tick.elapsed()));
        const double down = done && QFileInfo(target).size() == size ? static_cast<double>(t.nsecsElapsed()) / 1e9 : -1;
        measuring = false;
        // The predicate never holds, so this only runs events for 100 ms, letting the
        // end-of-transfer dialogs appear before answerBoxes.
        waitFor([] { return false; }, 100);
        answerBoxes();
        return {up, down};
    };

    double engineUp = 0, engineDown = 0, curlUp = 0, curlDown = 0;
    int okRounds = 0;
    for (int r = 0; r < rounds; ++r) {
        // A new name each round, so curl's upload never meets a file left by an earlier round.
        const std::string name = protocol::NewGuidText();
        const std::string copy = folder + "/curl-copy.bin";
        // The order alternates, so neither side always finds a warmer cache.
        double cu = 0, cd = 0;
        std::pair<double, double> e;
        const QString target = dir.path() + "/engine-copy.bin";
        const auto curlRound = [&] {
            measuringCurl = true;
            lastTick = 0;
            std::vector<std::string> up = mode;
            up.insert(up.end(), {"-T", source.toStdString(), ftpUrl + name});
            cu = curlSeconds(up);
            std::vector<std::string> down = mode;
            down.insert(down.end(), {"-o", copy, ftpUrl + name});
            cd = curlSeconds(down);
            measuringCurl = false;
        };
        // Even rounds run curl first, odd rounds the engine first.
        if (r % 2 == 0) {
            curlRound();
            e = engineRound(target);
        } else {
            e = engineRound(target);
            curlRound();
        }
        // Both copies go each round; the engine's download ends on the target merely existing, so
        // a leftover file would end the next one at once.
        QFile::remove(QString::fromStdString(copy));
        QFile::remove(target);
        // A round with any failed figure is printed and left out of the totals.
        if (cu <= 0 || cd <= 0 || e.first <= 0 || e.second <= 0) {
            std::printf("round %d failed: curl up %.2f s, down %.2f s; engine up %.2f s, down %.2f s\n", r + 1, cu, cd,
                        e.first, e.second);
            continue;
        }
        std::printf("round %d: upload engine %.0f MB/s, curl %.0f MB/s; download engine %.0f MB/s, curl %.0f MB/s; "
                    "VmRSS %ld KiB\n",
                    r + 1, mbPerSecond(size, e.first), mbPerSecond(size, cu), mbPerSecond(size, e.second),
                    mbPerSecond(size, cd), statusKb("VmRSS:"));
        engineUp += e.first;
        engineDown += e.second;
        curlUp += cu;
        curlDown += cd;
        ++okRounds;
    }
    if (okRounds == 0)
        return fail("no round completed");
    const long rssAfterBig = statusKb("VmRSS:");
    std::printf("file: %lld MiB, %s mode, %d rounds\n", static_cast<long long>(size >> 20),
                passive ? "passive" : "active", okRounds);
    // Each rate is all good rounds' bytes over their summed seconds. The ratio is curl's time over
    // the engine's, so 5 s against 4 s gives 1.25, above 1 when the engine is faster.
    std::printf("upload:   engine %.0f MB/s, curl %.0f MB/s, ratio %.2f\n", mbPerSecond(size * okRounds, engineUp),
                mbPerSecond(size * okRounds, curlUp), curlUp / engineUp);
    std::printf("download: engine %.0f MB/s, curl %.0f MB/s, ratio %.2f\n", mbPerSecond(size * okRounds, engineDown),
                mbPerSecond(size * okRounds, curlDown), curlDown / engineDown);
    std::printf("longest stall of the window thread during the window's transfers: %lld ms "
                "(during curl's, with an idle window thread, for the load of the machine: %lld ms)\n",
                static_cast<long long>(longestStall), static_cast<long long>(longestCurlStall));

    // Ten at once: five uploads and five downloads of files registered before.
    const qint64 small = std::min<qint64>(size, 128LL * 1024 * 1024);
    const QString smallSource = dir.path() + "/small.bin";
    writeFile(smallSource, small);
    std::vector<std::string> registered;
    // The five downloads need files already on the server, so curl uploads them first under new
    // names.
    for (int i = 0; i < 5; ++i) {
        registered.push_back(protocol::NewGuidText());
        std::vector<std::string> up = mode;
        up.insert(up.end(), {"-T", smallSource.toStdString(), ftpUrl + registered.back()});
        if (curlSeconds(up) <= 0)
            return fail("cannot register the files for the downloads");
    }
    std::vector<std::unique_ptr<client::Transfer>> ten;
    int closed = 0;
    std::vector<bool> closedEach(10, false);
    for (int i = 0; i < 10; ++i) {
        const bool send = i < 5;
        auto t = std::make_unique<client::Transfer>(core.services(), send ? client::Transfer::Mode::Send
                                                               : client::Transfer::Mode::Receive);
        // closedEach records which transfers ended, so those that did not can be named below.
        QObject::connect(t.get(), &client::Transfer::closeRequested, [&closed, &closedEach, i] {
            ++closed;
            closedEach[static_cast<std::size_t>(i)] = true;
        });
        if (send) {
            t->RecipientIDs = {"sender"};
            t->RecipientNames = {"Sender"};
            t->localPath = smallSource;
        } else {
            // The receive side is opened from a hand-built offer naming a file curl registered,
            // with ten-i.bin as its target.
            protocol::TFileSendRecord offer;
            offer.FileName = "small.bin";
            offer.RegFileName = registered[static_cast<std::size_t>(i - 5)];
            t->openForReceive(offer);
            t->target = dir.path() + QString("/ten-%1.bin").arg(i);
        }
        ten.push_back(std::move(t));
    }
    QElapsedTimer t10;
    t10.start();
    // All ten start before any event runs, so they overlap.
    for (auto& t : ten)
        t->ok();
    // Up to two minutes for all ten to close.
    waitIdle([&] { return closed == 10; }, 120000);
    const double tenSeconds = static_cast<double>(t10.nsecsElapsed()) / 1e9;
    int complete = 0;
    for (int i = 0; i < 10; ++i) {
        // Ended means closed with no failure text. A download must also have written exactly the
        // small size.
        const bool ended =
            closedEach[static_cast<std::size_t>(i)] && ten[static_cast<std::size_t>(i)]->failure().isEmpty();
        if (i < 5)
            complete += ended ? 1 : 0; // closed after its offer was sent
        else
            complete += ended && QFileInfo(dir.path() + QString("/ten-%1.bin").arg(i)).size() == small ? 1 : 0;
    }
    for (int i = 0; i < 10; ++i)
        if (!closedEach[static_cast<std::size_t>(i)])
            std::printf("transfer %d did not end: status \"%s\", failure \"%s\"\n", i,
                        ten[static_cast<std::size_t>(i)]->status().toUtf8().constData(),
                        ten[static_cast<std::size_t>(i)]->failure().toUtf8().constData());
    std::printf("ten at once (five up, five down, %lld MiB each): %d of 10 complete in %.2f s\n",
                static_cast<long long>(small >> 20), complete, tenSeconds);
    // Transfers and windows are destroyed, pending events run, and the final resident size is
    // taken after that.
    ten.clear();
    windows.closeAll();
    transfers.closeAll();
    QCoreApplication::processEvents();
    const long rssEnd = statusKb("VmRSS:");
    std::printf("memory (VmRSS): %ld KiB before, %ld KiB after the large transfers, %ld KiB at the end; "
                "peak (VmHWM) %ld KiB\n",
                rssStart, rssAfterBig, rssEnd, statusKb("VmHWM:"));

    // SIGTERM ends the server in its own way; waitpid reaps it before exit.
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    return 0;
}
