// oskel-conversation-bench: a conversation window open in a client against a real
// OskelServer while another user writes to it. Prints how long one message takes from
// the sender's socket to the view and its committed history row, how long a burst of
// messages takes until all are shown and stored, the longest stall of the window thread
// meanwhile (the lateness of a 10 ms timer), how long the history window takes to open
// over many rows and how long Find(Next) takes through them. A figure, not a test.
//   oskel-conversation-bench [BURST] [HISTORY_ROWS]
// Runs on the platform the environment names (offscreen when none).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <QApplication>
#include <QLineEdit>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QVariant>

#include "BenchSupport.h"
#include "client/conversation/ConversationCore.h"
#include "client/conversation/ui/ConversationWindows.h"
#include "client/conversation/ui/MessageView.h"
#include "client/conversation/ui/TfrmHisMsg.h"
#include "client/session/ClientDatabase.h"
#include "client/session/TdmMain.h"
#include "protocol/MessageBuilder.h"
#include "protocol/PasswordCipher.h"

using namespace oskel;
using namespace oskel::bench;

namespace {
// Finds the longest single event the window thread handles, and what it was.
class TimedApplication : public QApplication {
public:
    using QApplication::QApplication;
    // When timing is on, each event's dispatch is timed and the longest is kept with its
    // receiver's class and event type; events dispatched inside another also count toward the
    // outer one.
    bool notify(QObject* receiver, QEvent* event) override
    {
        if (!timing)
            return QApplication::notify(receiver, event);
        QElapsedTimer t;
        t.start();
        const int type = event->type();
        // Class and type are taken before dispatch, so nothing of the receiver is read after it.
        const char* cls = receiver->metaObject()->className();
        const bool r = QApplication::notify(receiver, event);
        const qint64 ns = t.nsecsElapsed();
        if (ns > longest) {
            longest = ns;
            what = std::string(cls) + " event " + std::to_string(type);
        }
        return r;
    }
    // Off outside the burst, so only the burst's events are compared.
    bool timing = false;
    qint64 longest = 0;
    std::string what;
};

long long historyRows(client::TdmMain& core)
{
    QSqlQuery q(core.database().db());
    q.exec("SELECT COUNT(*) FROM T_MSGREC");
    // -1 when the query yields no row.
    return q.next() ? q.value(0).toLongLong() : -1;
}

// Every frame goes from writer to reader, so all land in the same conversation; text becomes the
// body.
std::vector<std::uint8_t> chat(const std::string& text)
{
    protocol::TChatRecord r;
    r.SenderID = "writer";
    r.SenderName = "Writer";
    r.ReceiverID = "reader";
    r.ReceiverName = "Reader";
    r.FontName = "DejaVu Sans";
    r.FontSize = 10;
    r.FontColor = "clNavy";
    r.SendTime = "2026-12-13 10:00:00";
    return protocol::buildChat(r, text);
}
} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    TimedApplication app(argc, argv);
    // atoi again, so non-numbers read as 0; the defaults are a burst of 1,000 messages and 100,000
    // history rows.
    const int burst = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int historySize = argc > 2 ? std::atoi(argv[2]) : 100000;

    QTemporaryDir dir;
    const std::string folder = dir.path().toStdString();
    const std::string config = folder + "/config.ini";
    const std::uint16_t tcp = freePort(SOCK_STREAM);
    std::ofstream(config) << "[Server Info]\ntcpServer=" << tcp << "\nftpServer=" << freePort(SOCK_STREAM)
                          << "\nudpServer=" << freePort(SOCK_DGRAM)
                          << "\nBindAddress=127.0.0.1\nEncryptMsg=0\nSessionBytesPerSecond=0\nSessionStatusPerSecond="
                             "0\nInvitesPerSecond=0\n";
    if (run({OSKEL_SERVER_BIN, "--config", config, "dept", "add", "Office"}) != 0) {
        std::fprintf(stderr, "oskel-conversation-bench: OskelServer did not create the database\n");
        return 1;
    }
    {
        QSqlDatabase d = QSqlDatabase::addDatabase("QSQLITE", "bench");
        d.setDatabaseName(QString::fromStdString(folder + "/oskel.db"));
        d.open();
        QSqlQuery q(d);
        // SELECT ... FROM T_GROUP inserts one account per department row, each with that
        // department's ID.
        for (const char* id : {"reader", "writer"})
            q.exec(QString("INSERT INTO T_USER (UserLog, FirstName, LastName, PassWd, DeptID, Rights, Disable) "
                           "SELECT '%1', '%1', '', 'pw', CAST(ID AS TEXT), '11111111', 0 FROM T_GROUP")
                       .arg(id));
        d.close();
    }
    QSqlDatabase::removeDatabase("bench");
    const pid_t server = startHeadless(OSKEL_SERVER_BIN, config, folder);
    int writer = -1;
    // The first connection that succeeds is kept as the writer's socket, so waiting for the server
    // and connecting the writer are one loop.
    for (int i = 0; i < 400 && writer < 0; ++i) {
        writer = connectTo(tcp);
        if (writer < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // Comma operator: kill first, then reap.
    auto stopServer = [&] { kill(server, SIGKILL), waitpid(server, nullptr, 0); };

    client::SessionOptions options;
    options.databasePath = dir.path() + "/client/client.db";
    options.udpPortFirst = freePort(SOCK_DGRAM);
    options.udpPortLast = options.udpPortFirst;
    options.udpBindAddress = QHostAddress::LocalHost;
    options.watchNetwork = false;
    client::TdmMain core(options);
    if (!core.DataModuleCreate())
        return 1;
    client::ConversationCore conversations(core.services());
    client::ui::ConversationWindows windows(core, conversations);
    client::SignInRequest request;
    request.userId = "reader";
    request.password = "pw";
    request.host = "127.0.0.1";
    request.port = tcp;
    // The sign-in proceeds on the event loop; the writer's login goes out meanwhile, and the wait
    // below covers the reader's sign-in.
    core.signIn(request);
    protocol::TLoginRecord login;
    login.UserID = "writer";
    login.Password = protocol::encipherText("pw");
    login.NoDirectory = true;
    writeAll(writer, protocol::buildLogin(login));
    std::atomic<bool> stop{false};
    // Sleeps only when nothing was read, so a busy stream is drained back to back.
    std::thread drain([&] { // what the server sends the writer
        std::vector<char> buf(1 << 16);
        while (!stop)
            if (::recv(writer, buf.data(), buf.size(), MSG_DONTWAIT) <= 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    if (!waitFor([&] { return core.state().SignedIn; }, 30000)) {
        std::fprintf(stderr, "oskel-conversation-bench: no sign-in\n");
        stop = true;
        drain.join();
        stopServer();
        return 1;
    }

    // The first message opens the window (shown: "POPMSG" is on).
    writeAll(writer, chat("hello /p01"));
    waitFor([&] { return !windows.windows().empty(); }, 10000);
    // The first window is taken, since only one conversation is open.
    client::ui::TfrmChat* w = windows.windows().empty() ? nullptr : windows.windows().front();
    if (!w) {
        std::fprintf(stderr, "oskel-conversation-bench: no window\n");
        stop = true;
        drain.join();
        stopServer();
        return 1;
    }
    w->resize(600, 420);
    // Matches on the receive view's plain text.
    auto viewHas = [w](const QString& marker) { return w->receiveView()->document()->toPlainText().contains(marker); };

    // One message at a time, from the socket to the view and the committed history row.
    std::vector<double> single;
    // Each of the 50 runs waits for its marker in the view and for one more history row than was
    // counted before the write; a run that times out still records about 10 s.
    for (int i = 0; i < 50; ++i) {
        const QString marker = QString("single-%1").arg(i);
        const long long before = historyRows(core);
        QElapsedTimer t;
        t.start();
        writeAll(writer, chat(marker.toStdString() + " /p05 with some words around it"));
        waitFor([&] { return viewHas(marker) && historyRows(core) > before; }, 10000);
        single.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    // After sorting, index size / 2 is the median: the 26th of 50.
    std::sort(single.begin(), single.end());
    std::printf("one message, socket to view and committed history row: median %.2f ms, max %.2f ms (%zu runs)\n",
                single[single.size() / 2], single.back(), single.size());

    // A burst with the window open, and the window thread's stalls meanwhile.
    QElapsedTimer tick;
    // ticks counts the probes fired, printed to show the probe ran.
    qint64 lastTick = 0, longestStall = 0, ticks = 0;
    QTimer probe;
    probe.setInterval(10);
    probe.setTimerType(Qt::PreciseTimer);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = tick.elapsed();
        if (lastTick)
            longestStall = std::max(longestStall, now - lastTick - 10);
        lastTick = now;
        ++ticks;
    });
    // Gaps between successive appended signals of the conversation, in ns.
    qint64 lastAppend = 0, longestAppendGap = 0, appends = 0;
    QElapsedTimer appendClock;
    appendClock.start();
    QObject::connect(w->conversation(), &client::Conversation::appended, [&] {
        const qint64 now = appendClock.nsecsElapsed();
        if (lastAppend)
            longestAppendGap = std::max(longestAppendGap, now - lastAppend);
        lastAppend = now;
        ++appends;
    });
    // The whole burst goes into one buffer, written in one go.
    std::vector<std::uint8_t> all;
    for (int i = 0; i < burst; ++i) {
        const auto one = chat("burst message " + std::to_string(i) + " /p07 and a few more words to read");
        all.insert(all.end(), one.begin(), one.end());
    }
    const long long before = historyRows(core);
    // The trailing space ends the number, so the match is on the whole number and not on a longer
    // one that starts with it.
    const QString last = QString("burst message %1 ").arg(burst - 1);
    tick.start();
    probe.start();
    QElapsedTimer t;
    // CPU time of the calling thread, the window thread, in ms.
    const auto threadCpu = [] {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
    };
    const double cpuBefore = threadCpu();
    app.timing = true;
    t.start();
    // Writing from another thread leaves the window thread free to read; writeAll blocks while the
    // socket buffers are full.
    std::thread send([&] { writeAll(writer, all); });
    // Header and body of each message; the rows are counted once at the end.
    const qint64 wanted = appends + 2LL * burst;
    // With a burst of 1,000, the wait is for 2,000 appends beyond the count taken before.
    bool done = waitFor([&] { return appends >= wanted; }, 60000);
    // The view and the row count are checked once, right after the appends, with no further wait.
    done = done && viewHas(last) && historyRows(core) >= before + burst;
    const double burstMs = static_cast<double>(t.nsecsElapsed()) / 1e6;
    // Busy time of the window thread, to set against the wall time.
    const double burstCpu = threadCpu() - cpuBefore;
    app.timing = false;
    std::printf("longest single event of the window thread: %.1f ms (%s)\n", static_cast<double>(app.longest) / 1e6,
                app.what.c_str());
    send.join();
    probe.stop();
    std::printf("burst of %d messages, shown and stored: %.1f ms%s; longest stall of the window thread %lld ms "
                "(%lld probes)\n",
                burst, burstMs, done ? "" : " (not all arrived)", longestStall, ticks);
    std::printf("window thread busy %.1f ms of those %.1f ms (the rest it waited or was not scheduled); longest single "
                "read of the client: %.1f ms; longest gap between two appends %.1f ms\n",
                burstCpu, burstMs, static_cast<double>(core.connection().longestReadNanos()) / 1e6,
                static_cast<double>(longestAppendGap) / 1e6);
    // The server is stopped here; the history part uses the client's own database only.
    stop = true;
    drain.join();
    ::close(writer);
    stopServer();

    // The history window over many rows.
    {
        QSqlQuery q(core.database().db());
        // One transaction keeps the insert of all the rows to a single commit.
        core.database().db().transaction();
        q.prepare("INSERT INTO T_MSGREC (SENDERID, SENDERNAME, RECEIVERID, RECEIVERNAME, MSG, RECORDERID, SENDTIME, "
                  "OFFLINE) VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
        for (int i = 0; i < historySize; ++i) {
            // Odd rows go from reader to u(i % 50) and even rows come from u(i % 50): i = 3 is
            // reader to u3, i = 4 is u4 to reader, so there are 50 partners.
            const bool mine = i % 2;
            q.addBindValue(mine ? "reader" : QString("u%1").arg(i % 50));
            q.addBindValue("Someone");
            q.addBindValue(mine ? QString("u%1").arg(i % 50) : "reader");
            q.addBindValue("Reader");
            // Only the last row inserted holds the word the search looks for.
            q.addBindValue(i == historySize - 1 ? QString("the needle at the end")
                                                : QString("row %1 /p03 of the history, "
                                                          "an ordinary line")
                                                      .arg(i));
            q.addBindValue("reader");
            q.addBindValue("2026-12-13 10:00:00");
            q.addBindValue(false);
            q.exec();
        }
        core.database().db().commit();
    }
    // Counts the single and burst messages too, not only the rows inserted.
    const long long rows = historyRows(core);
    t.restart();
    {
        // The model is timed on its own, in a scope so it is gone before the window builds its
        // own.
        client::HistoryModel model(core.database(), "reader");
        const auto partners = model.partners();
        const double partnersMs = static_cast<double>(t.nsecsElapsed()) / 1e6;
        t.restart();
        model.select(client::HistoryModel::kAllUsers);
        std::printf("history model alone: %lld partners in %.1f ms, rows read in %.1f ms\n",
                    static_cast<long long>(partners.size()), partnersMs, static_cast<double>(t.nsecsElapsed()) / 1e6);
    }
    t.restart();
    client::ui::TfrmHisMsg* h = windows.openHistory(QString());
    // Events first, then a repaint that paints at once, so layout and painting fall inside openMs.
    QCoreApplication::processEvents();
    h->grid()->viewport()->repaint();
    const double openMs = static_cast<double>(t.nsecsElapsed()) / 1e6;
    // The current row is set to 0 so the search starts at the top.
    h->grid()->setCurrentIndex(h->grid()->model()->index(0, 0));
    h->searchEdit()->setText("needle");
    t.restart();
    h->findNext();
    // Timed alone: the search text was set before the clock restarted.
    const double findMs = static_cast<double>(t.nsecsElapsed()) / 1e6;
    std::printf("history window over %lld rows: opened and painted in %.1f ms; Find(Next) to the last row %.1f ms "
                "(row %d)\n",
                rows, openMs, findMs, h->grid()->currentIndex().row());
    // Peak resident size over the whole run.
    std::printf("memory: VmHWM %.1f MB\n", static_cast<double>(statusKb("VmHWM:")) / 1024.0);
    return 0;
}
