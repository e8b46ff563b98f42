// File transfer without windows: the figures a transfer window shows, received file
// names, and the choice of the file server.

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>

#include "ClientHarness.h"
#include "ServerProcess.h"
#include "client/session/SettingsStore.h"
#include "client/session/UdpEndpoint.h"
#include "client/transfer/FtpTransfer.h"
#include "client/transfer/Transfer.h"
#include "client/transfer/TransferCore.h"
#include "client/transfer/TransferNames.h"
#include "client/transfer/TransferTraces.h"
#include "client/conversation/Conversation.h"
#include "client/transfer/TransferProgress.h"
#include "protocol/GuidText.h"
#include "protocol/MessageBuilder.h"

namespace oskel::test {
namespace {

using client::TransferNames;
using client::TransferProgress;

TEST(TransferProgressTest, gauge_speed_and_time_left_of_fresh_and_resumed_downloads)
{
    TransferProgress p;
    // A fresh 1 MiB download: the gauge's maximum is the whole size, and no speed or time left is
    // shown before any bytes have moved.
    p.begin(0, 0, 1024 * 1024, false);
    EXPECT_EQ(p.maximum(), 1024 * 1024);
    EXPECT_EQ(p.speedText(), ""); // nothing until the speed is above 0
    EXPECT_EQ(p.timeLeftText(), "");
    p.progress(0, 0);
    EXPECT_EQ(p.speedText(), "");
    // Speed is bytes per second in units of 1024: 262,144 bytes in 2,000 ms is 128 KB/s. The
    // 786,432 bytes left take 786,432 / 131,072 = 6 seconds, and 256 of 1,024 KiB is 25 percent.
    p.progress(256 * 1024, 2000); // 128 KB/s, 768 KiB left: 6 s
    EXPECT_EQ(p.speedText(), "Download speed: 128.00 KB/s");
    EXPECT_EQ(p.timeLeftText(), "Time left :  00:00:06");
    EXPECT_EQ(p.percent(), 25);

    // Resumed: the gauge starts at the part already there; time left counts this run.
    TransferProgress r;
    // 600 KiB already there plus 400 KiB to come: the gauge starts at 600 of 1,000 KiB, 60
    // percent.
    r.begin(0, 600 * 1024, 400 * 1024, false);
    EXPECT_EQ(r.value(), 600 * 1024);
    EXPECT_EQ(r.percent(), 60);
    // 102,400 bytes in 1,000 ms is 100 KB/s; the gauge moves to 600 + 100 = 700 KiB, and the 300
    // KiB left take 3 seconds.
    r.progress(100 * 1024, 1000); // 100 KB/s, 300 KiB left
    EXPECT_EQ(r.value(), 700 * 1024);
    EXPECT_EQ(r.timeLeftText(), "Time left :  00:00:03");

    // Hours take as many digits as they need.
    TransferProgress slow;
    // 5,000,000,000 bytes at 1,024 bytes a second: after the first 1,024, (5,000,000,000 − 1,024)
    // / 1,024 = 4,882,811.5 seconds remain. Cut to whole seconds, that shows as 1356 hours, 20
    // minutes and 11 seconds.
    slow.begin(5'000'000'000LL, 0, 0, true);
    slow.progress(1024, 1000);
    EXPECT_EQ(slow.speedText(), "Upload speed: 1.00 KB/s");
    EXPECT_EQ(slow.timeLeftText(), "Time left :  1356:20:11");
    // end() fills the gauge to 100 percent though only 1,024 bytes were reported.
    slow.end();
    EXPECT_EQ(slow.percent(), 100);
}

TEST(TransferNamesTest, received_names_stay_plain_names_inside_the_folder)
{
    struct Case {
        QString offered;
        QString saved;
    };
    // Only the last part of an offered path is kept, after either kind of slash. Names that end up
    // empty or as .. become file; control characters are dropped and surrounding spaces trimmed,
    // while a leading dot stays.
    const std::vector<Case> cases = {
        {"report.pdf", "report.pdf"},
        {"../../etc/passwd", "passwd"},
        {"C:\\Users\\x\\evil.exe", "evil.exe"},
        {"/absolute/path.txt", "path.txt"},
        {"..", "file"},
        {"dir/..", "file"},
        {"", "file"},
        {"line\nfeed\t.txt", "linefeed.txt"},
        {"  spaced.txt  ", "spaced.txt"},
        {".hidden", ".hidden"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TransferNames::receivedFileName(c.offered), c.saved) << c.offered.toStdString();
    // 300 two-byte characters make 600 bytes of UTF-8 before the extension; the saved name is cut
    // to at most 255 bytes and still ends in .txt.
    const QString longName = QString(300, QChar(0x00E9)) + ".txt"; // 2 bytes a character
    const QString saved = TransferNames::receivedFileName(longName);
    EXPECT_LE(saved.toUtf8().size(), 255);
    EXPECT_TRUE(saved.endsWith(".txt"));

    // Only the braced GUID text passes: one digit short, no braces, or anything after the closing
    // brace is refused, as are a path and an empty string.
    EXPECT_TRUE(TransferNames::validRegisteredName("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}"));
    for (const char* bad : {"", "../x", "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F}", "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9",
                            "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}/.."})
        EXPECT_FALSE(TransferNames::validRegisteredName(bad)) << bad;

    // The screenshot name joins the user, then year, month, day, hour and minute without zero
    // padding, then ScreenShot.jpg.
    EXPECT_EQ(TransferNames::screenShotName("alice", QDateTime(QDate(2026, 3, 5), QTime(9, 7))),
              "alice20263597ScreenShot.jpg");
}

TEST(TransferNamesTest, the_file_server_is_the_last_answered_address_preferring_our_own_network)
{
    using S = client::TServerIP;
    // Each TServerIP here is an address, a flag the case names treat as the client's own network,
    // and Answered.
    struct Case {
        const char* name;
        std::vector<S> servers;
        bool proxy;
        std::optional<QString> host;
        bool passive;
    };
    // The last answered address on the own network wins and runs in active mode. Without one, the
    // last answered address is used passively, and through a proxy the mode is always passive.
    // When no address answered, or there are none, no server is chosen.
    const std::vector<Case> cases = {
        {"same address wins, active", {{"10.0.0.1", true, true}, {"10.0.0.2", false, true}}, false, "10.0.0.1", false},
        {"last same address", {{"10.0.0.1", true, true}, {"10.0.0.3", true, true}}, false, "10.0.0.3", false},
        {"answered only, passive", {{"10.0.0.1", false, true}, {"10.0.0.2", false, true}}, false, "10.0.0.2", true},
        {"through a proxy always passive", {{"10.0.0.1", true, true}}, true, "10.0.0.1", true},
        {"none answered", {{"10.0.0.1", true, false}}, false, std::nullopt, false},
        {"no addresses", {}, false, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto chosen = TransferNames::chooseFileServer(c.servers, c.proxy);
        // Presence is compared first, so *c.host is read only when a server was both chosen and
        // expected.
        ASSERT_EQ(chosen.has_value(), c.host.has_value());
        if (chosen) {
            EXPECT_EQ(chosen->host, *c.host);
            EXPECT_EQ(chosen->passive, c.passive);
        }
    }
}

// The FTP client against the server's file service: upload, size, download, resume,
// cancel, in passive and active mode.
TEST(FtpTransferTest, upload_size_download_resume_and_cancel_against_the_file_service)
{
    ServerOptions options;
    // LimitFileTrans is switched off so no size limit can refuse the 700 KiB file.
    options.change = [](server::ServerSettings& s) { s.LimitFileTrans = false; };
    TestServer server(options);
    server.addUser("alice", "apw");
    TempDir dir;
    const QString source = QString::fromStdString((dir.path() / "source.bin").string());
    QByteArray content(700 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 7919) >> 3);
    {
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    // The same partial file is downloaded into, truncated and resumed below, in both modes.
    const QString partial = QString::fromStdString((dir.path() / "target.bin.im").string());
    const auto readAll = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };

    // Every step runs once in passive and once in active FTP mode against the same server, each
    // round with a new registered name.
    for (bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        client::FtpEndpoint e{"127.0.0.1", server.core().ftpPort(), passive, "alice", "apw", std::nullopt};
        const QString name = QString::fromStdString(protocol::NewGuidText());
        client::FtpTransfer ftp;
        // Sizes start at -2 so a size never reported differs from -1, the answer for a name the
        // service does not have.
        struct Outcome {
            bool done = false, ok = false, cancelled = false;
            qint64 size = -2, expected = -2, moved = 0;
        } out;
        QObject::connect(&ftp, &client::FtpTransfer::finished, [&out](bool ok, bool cancelled, const QString&) {
            out.done = true;
            out.ok = ok;
            out.cancelled = cancelled;
        });
        QObject::connect(&ftp, &client::FtpTransfer::sizeKnown, [&out](qint64 size) { out.size = size; });
        QObject::connect(&ftp, &client::FtpTransfer::began, [&out](qint64 expected) { out.expected = expected; });
        QObject::connect(&ftp, &client::FtpTransfer::progressed, [&out](qint64 moved) { out.moved = moved; });
        // Waits up to 20 seconds for finished, returns whether it came along with a copy of what
        // the signals reported, and resets out so the next step starts from the defaults.
        const auto wait = [&] {
            const bool done = waitUntil([&] { return out.done; }, std::chrono::seconds(20));
            const Outcome o = out;
            out = {};
            return std::make_pair(done, o);
        };

        ftp.upload(e, source, name);
        auto [done, o] = wait();
        ASSERT_TRUE(done);
        ASSERT_TRUE(o.ok);
        // After the upload, progressed's last value equals the whole file.
        EXPECT_EQ(o.moved, content.size());

        ftp.querySize(e, name);
        std::tie(done, o) = wait();
        ASSERT_TRUE(done);
        EXPECT_EQ(o.size, content.size());
        ftp.querySize(e, "{00000000-0000-0000-0000-000000000000}");
        std::tie(done, o) = wait();
        EXPECT_EQ(o.size, -1);

        // With false the download starts from the beginning, overwriting whatever partial holds.
        ftp.download(e, name, partial, false);
        std::tie(done, o) = wait();
        ASSERT_TRUE(o.ok);
        EXPECT_EQ(readAll(partial), content);

        // Interrupted at 100 KiB: the rest comes from the partial file's length.
        QFile(partial).resize(100 * 1024);
        // With true the download starts at the partial file's length, so 700 − 100 = 600 KiB move;
        // moved counts only this run's bytes.
        ftp.download(e, name, partial, true);
        std::tie(done, o) = wait();
        ASSERT_TRUE(o.ok);
        EXPECT_EQ(o.moved, content.size() - 100 * 1024);
        EXPECT_EQ(readAll(partial), content);

        // Cancelled before its first block: the partial file stays for a later resume.
        QFile(partial).resize(200 * 1024);
        ftp.download(e, name, partial, true);
        // cancel() comes at once, before the event loop has run, so no block arrives; finished
        // then reports not ok and cancelled.
        ftp.cancel();
        std::tie(done, o) = wait();
        EXPECT_FALSE(o.ok);
        EXPECT_TRUE(o.cancelled);
        // The file keeps at least its 200 KiB and is not complete, so a later resume can go on
        // from it.
        EXPECT_LT(QFile(partial).size(), content.size());
        EXPECT_GE(QFile(partial).size(), 200 * 1024);

        // A refused login ends not ok and not cancelled, which sets a failure apart from a cancel.
        e.password = "wrong";
        ftp.querySize(e, name);
        std::tie(done, o) = wait();
        ASSERT_TRUE(done);
        EXPECT_FALSE(o.ok);
        EXPECT_FALSE(o.cancelled);
    }
}

// A file from alice to bob and carl through the real server: one upload, one offer each
// with the same registered name; bob's client takes it by itself into his incoming
// folder, never over a file that is there, and resumes a partial file without asking.
TEST(TransferTest, an_offer_is_uploaded_once_and_taken_by_itself_into_the_incoming_folder)
{
    ServerProcess server;
    for (const char* u : {"alice", "bob", "carl"})
        ASSERT_EQ(server.cli({"user", "add", u, "--first", u}, "pw\n").status, 0);
    server.start();
    ClientUnderTest alice;
    ClientUnderTest bob;
    // carl signs in as a bare protocol client, so the test can read the FileSend command the
    // server relays to him; alice and bob are full clients signed in together.
    TestClient carl(server.port());
    ASSERT_EQ(carl.login("carl", "pw")->command, protocol::Command::SucLog);
    ASSERT_TRUE(signInTogether(server.port(), {{alice, "alice", "pw"}, {bob, "bob", "pw"}}));
    // A transfer needs an answered server address, so both clients wait until one of their UDP
    // server addresses has answered.
    const auto answered = [](ClientUnderTest& c) {
        for (const auto& s : c->udp().serverIPs())
            if (s.Answered)
                return true;
        return false;
    };
    ASSERT_TRUE(waitUntil([&] { return answered(alice) && answered(bob); }));

    TempDir files;
    const QString incoming = QString::fromStdString((files.path() / "in").string());
    // AUTORECFILE 1 makes bob's client take offers by itself into RevDic; the test does not create
    // that folder.
    bob->settings().SetSetting("bob", "AUTORECFILE", "1");
    bob->settings().SetSetting("bob", "RevDic", incoming);
    const QString source = QString::fromStdString((files.path() / "plan.bin").string());
    // 300 KiB of 'p' with one 'q' at offset 1000, just past the 1000 bytes the partial file in the
    // last block holds.
    QByteArray content(300 * 1024, 'p');
    content[1000] = 'q';
    {
        QFile f(source);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
    // bobTransfers opens a Transfer for each valid offer to bob; TransferTraces links it to bob's
    // conversations, so a received file adds a line to the one with its sender.
    client::TransferCore bobTransfers(bob.core().services());
    // bob talks with alice: the file he receives leaves a line in that conversation.
    client::TransferTraces traces(bobTransfers, bob.conversations().registry());
    client::Conversation* withAlice = bob.conversations().openConversation();
    withAlice->PeerID = "alice";
    withAlice->SetMembers("alice");
    std::vector<std::pair<QString, QString>> fileLines;
    QObject::connect(withAlice, &client::Conversation::fileNoticeAppended,
                     [&fileLines](const QString& text, const QString& folder) { fileLines.emplace_back(text, folder); });
    std::vector<client::Transfer*> opened;
    QObject::connect(&bobTransfers, &client::TransferCore::transferOpened,
                     [&opened](client::Transfer* t) { opened.push_back(t); });
    std::vector<protocol::TFileSendRecord> offers;
    QObject::connect(&bob->events(), &client::SessionEvents::fileOfferArrived,
                     [&offers](const protocol::TFileSendRecord& r) { offers.push_back(r); });

    // One send to bob and carl: one upload, and the returned RegFileName is the same in both
    // offers.
    const auto send = [&] {
        client::Transfer upload(alice.core().services(), client::Transfer::Mode::Send);
        upload.RecipientIDs = {"bob", "carl"};
        upload.RecipientNames = {"bob", "carl"};
        upload.localPath = source;
        upload.message = "the plan";
        bool closed = false;
        QObject::connect(&upload, &client::Transfer::closeRequested, [&closed] { closed = true; });
        upload.ok();
        EXPECT_TRUE(waitUntil([&] { return closed; }, std::chrono::seconds(20)));
        return upload.RegFileName;
    };
    const QString reg = send();
    ASSERT_TRUE(waitUntil([&] { return offers.size() == 1; }));
    const auto carlOffer = carl.nextOf(protocol::Command::FileSend);
    ASSERT_TRUE(carlOffer);
    EXPECT_EQ(carlOffer->record<protocol::TFileSendRecord>().RegFileName, reg.toStdString());
    EXPECT_EQ(offers[0].RegFileName, reg.toStdString());
    EXPECT_EQ(offers[0].FileName, "plan.bin");
    EXPECT_EQ(offers[0].Note, "the plan");
    EXPECT_EQ(alice.boxes.back().text, "File-transfer completed");

    // bob's transfers: the offer opened one, which took the file by itself (below, the
    // same offer is taken by transfers of the test's own).
    ASSERT_EQ(bobTransfers.TransferWindows().size(), 1u);
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0]->FileName, "plan.bin");
    EXPECT_EQ(opened[0]->SenderName, "alice");
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(incoming + "/plan.bin"); }, std::chrono::seconds(20)));
    ASSERT_TRUE(waitUntil([&] { return !fileLines.empty(); }));
    // 307,200 bytes shown in decimal kilobytes: 307,200 / 1,000 = 307.2 kB, followed by the
    // folder.
    EXPECT_EQ(fileLines[0].first, "File received: plan.bin (307.2 kB), in " + incoming + ".");
    EXPECT_EQ(fileLines[0].second, incoming);
    EXPECT_EQ(opened[0]->fileSize(), content.size());
    // closeAll empties bob's transfers, and the received file is deleted so the receives below
    // start from an empty folder.
    bobTransfers.closeAll();
    QFile::remove(incoming + "/plan.bin");
    EXPECT_TRUE(bobTransfers.TransferWindows().empty());
    // An offer whose registered name is no name of the file service opens nothing.
    protocol::TFileSendRecord forged = offers[0];
    // alice's raw connection sends the forged offer; it still reaches bob's events as an offer,
    // with offers reaching 2.
    forged.RegFileName = "../../etc/passwd";
    alice->connection().sendToServer(protocol::buildFileSend([&] {
        auto r = forged;
        r.SenderID = "alice";
        r.ReceiverID = "bob";
        return r;
    }()));
    ASSERT_TRUE(waitUntil([&] { return offers.size() == 2; }));
    EXPECT_EQ(opened.size(), 1u);

    // Each receive builds a Transfer straight from the offer; openForReceive alone starts the
    // download when bob receives by himself and nothing blocks it.
    const auto receive = [&](const protocol::TFileSendRecord& offer) {
        auto t = std::make_unique<client::Transfer>(bob.core().services(), client::Transfer::Mode::Receive);
        t->openForReceive(offer);
        return t;
    };
    const QString target = incoming + "/plan.bin";
    {
        auto t = receive(offers[0]);
        bool closed = false;
        QObject::connect(t.get(), &client::Transfer::closeRequested, [&closed] { closed = true; });
        // closeRequested comes without any ok(): the automatic receive finished and left no .im
        // file.
        ASSERT_TRUE(waitUntil([&] { return closed; }, std::chrono::seconds(20)));
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), content);
        EXPECT_FALSE(QFileInfo::exists(target + ".im"));
        EXPECT_EQ(bob.boxes.back().text, "File-transfer completed");
    }
    {
        // The same offer again: the file is there, so nothing happens by itself.
        auto t = receive(offers[0]);
        // 1.5 seconds of event processing: the existing file keeps the transfer from starting by
        // itself, and its status stays empty.
        spin(std::chrono::milliseconds(1500));
        EXPECT_FALSE(t->running());
        EXPECT_EQ(t->status(), "");
        // By hand, the user is asked and may replace it.
        QString asked;
        // The asker stands in for the question box; answering Yes lets ok() overwrite the existing
        // file.
        t->setAsker([&asked](const QString& text, bool, std::function<void(client::Transfer::Answer)> done) {
            asked = text;
            done(client::Transfer::Answer::Yes);
        });
        bool closed = false;
        QObject::connect(t.get(), &client::Transfer::closeRequested, [&closed] { closed = true; });
        t->ok();
        ASSERT_TRUE(waitUntil([&] { return closed; }, std::chrono::seconds(20)));
        EXPECT_EQ(asked, "File already exists, do you want to replace it?");
    }
    {
        // An interrupted download resumes from its partial file without asking.
        QFile::remove(target);
        // Only the first 1000 bytes remain, under the target's name plus .im.
        QFile part(target + ".im");
        ASSERT_TRUE(part.open(QIODevice::WriteOnly));
        part.write(content.left(1000)); // without the 'q': a restart would rewrite it
        part.close();
        auto t = receive(offers[0]);
        bool closed = false;
        qint64 gaugeStart = -1;
        QObject::connect(t.get(), &client::Transfer::closeRequested, [&closed] { closed = true; });
        // The gauge's first value records where the download started; at least 1000 shows it
        // resumed after the partial bytes instead of starting from 0.
        QObject::connect(t.get(), &client::Transfer::progressChanged, [&] {
            if (gaugeStart < 0)
                gaugeStart = t->progress().value();
        });
        ASSERT_TRUE(waitUntil([&] { return closed; }, std::chrono::seconds(20)));
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll(), content);
        EXPECT_GE(gaugeStart, 1000);
    }
}

// Sends `path` from `from` to the recipients through a send transfer; true when it ended
// with "File-transfer completed".
bool sendFile(ClientUnderTest& from, const QStringList& to, const QString& path)
{
    client::Transfer upload(from.core().services(), client::Transfer::Mode::Send);
    upload.RecipientIDs = to;
    upload.RecipientNames = to;
    upload.localPath = path;
    bool closed = false;
    QObject::connect(&upload, &client::Transfer::closeRequested, [&closed] { closed = true; });
    // Counting boxes before ok() also ends the wait on the first new box, such as a size warning
    // that refuses the file without closing the transfer.
    const auto boxes = from.boxes.size();
    upload.ok();
    waitUntil([&] { return closed || from.boxes.size() > boxes; }, std::chrono::seconds(20));
    // True only when the transfer closed and the newest box is the completion text; a timeout or
    // any other last box gives false.
    return closed && !from.boxes.empty() && from.boxes.back().text == "File-transfer completed";
}

// Returns the path of the written file, or an empty string when the file cannot be opened or not
// all bytes are written.
QString writeFile(const TempDir& dir, const char* name, const QByteArray& content)
{
    const QString path = QString::fromStdString((dir.path() / name).string());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(content) != content.size())
        return {};
    return path;
}

// Waits, within waitUntil's default limit, until one of c's UDP server addresses has answered.
bool serverAnswered(ClientUnderTest& c)
{
    return waitUntil([&] {
        for (const auto& s : c->udp().serverIPs())
            if (s.Answered)
                return true;
        return false;
    });
}

// The offer to a user who is offline waits on the server; at his next sign-in his client
// opens it and, receiving by itself, downloads it byte for byte.
TEST(TransferTest, an_offer_to_an_offline_user_opens_at_his_sign_in_and_arrives_byte_for_byte)
{
    ServerProcess server;
    // LimitFileTrans=0 turns off the size limit, so the file of 5 MiB plus 17 bytes is accepted.
    server.appendConfig("LimitFileTrans=0\n");
    for (const char* u : {"alice", "bob"})
        ASSERT_EQ(server.cli({"user", "add", u, "--first", u}, "pw\n").status, 0);
    server.start();
    ClientUnderTest alice;
    alice.signIn(server.port(), "alice", "pw");
    ASSERT_TRUE(alice.waitSignedIn());
    ASSERT_TRUE(serverAnswered(alice));
    TempDir files;
    QByteArray content(5 * 1024 * 1024 + 17, Qt::Uninitialized);
    for (qsizetype i = 0; i < content.size(); ++i)
        content[i] = static_cast<char>((i * 131) ^ (i >> 11));
    ASSERT_TRUE(sendFile(alice, {"bob"}, writeFile(files, "offline.bin", content)));
    // stored() reaching 1 shows the server kept the offer while bob was offline.
    EXPECT_TRUE(waitUntil([&] { return server.stored() == 1; })) << "kept for bob";

    ClientUnderTest bob;
    const QString incoming = QString::fromStdString((files.path() / "bob-in").string());
    bob->settings().SetSetting("bob", "AUTORECFILE", "1");
    bob->settings().SetSetting("bob", "RevDic", incoming);
    // The TransferCore exists before bob signs in, so it sees the offer the server delivers at
    // sign-in.
    client::TransferCore transfers(bob.core().services());
    std::vector<client::Transfer*> opened;
    QObject::connect(&transfers, &client::TransferCore::transferOpened,
                     [&opened](client::Transfer* t) { opened.push_back(t); });
    bob.signIn(server.port(), "bob", "pw");
    ASSERT_TRUE(bob.waitSignedIn());
    ASSERT_TRUE(waitUntil([&] { return opened.size() == 1; }));
    EXPECT_EQ(opened[0]->SenderName, "alice");
    EXPECT_EQ(opened[0]->target, incoming + "/offline.bin") << "chosen when the offer opened";
    ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(incoming + "/offline.bin"); }, std::chrono::seconds(20)));
    QFile f(incoming + "/offline.bin");
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll() == content);
    // No .im partial file is left once the download has completed.
    EXPECT_FALSE(QFileInfo::exists(incoming + "/offline.bin.im"));
}

// With a limit of 1 MB exactly 1,000,000 bytes may be sent; one byte more is refused
// before anything is uploaded.
TEST(TransferTest, the_size_limit_lets_exactly_the_limit_through)
{
    // Limits are whole decimal megabytes: 3 MB allows exactly 3,000,000 bytes and refuses
    // 3,000,001, shown as 3.0 MB, and 7,450,000 bytes show with one decimal as 7.5 MB. A limit of
    // 0 accepts any size.
    EXPECT_EQ(client::Transfer::sizeLimitWarning(0, 5'000'000'000LL), "") << "0: no limit";
    EXPECT_EQ(client::Transfer::sizeLimitWarning(3, 3'000'000), "");
    EXPECT_EQ(client::Transfer::sizeLimitWarning(3, 3'000'001),
              "This file is 3.0 MB; you can send files of up to 3 MB.");
    EXPECT_EQ(client::Transfer::sizeLimitWarning(2, 7'450'000), "This file is 7.5 MB; you can send files of up to 2 MB.");

    ServerProcess server;
    // LimitFileTrans=1 turns the limit on and LimitFileSize=1 sets it to 1 MB, which the client
    // learns at sign-in as FileLimitMB.
    server.appendConfig("LimitFileTrans=1\nLimitFileSize=1\n");
    ASSERT_EQ(server.cli({"user", "add", "alice", "--first", "alice"}, "pw\n").status, 0);
    server.start();
    ClientUnderTest alice;
    alice.signIn(server.port(), "alice", "pw");
    ASSERT_TRUE(alice.waitSignedIn());
    ASSERT_TRUE(serverAnswered(alice));
    ASSERT_EQ(alice->state().FileLimitMB, 1);
    TempDir files;
    // Exactly 1,000,000 bytes, sent to herself, pass the 1 MB limit.
    EXPECT_TRUE(sendFile(alice, {"alice"}, writeFile(files, "exact.bin", QByteArray(1'000'000, 'e'))));

    client::Transfer over(alice.core().services(), client::Transfer::Mode::Send);
    over.RecipientIDs = {"alice"};
    over.localPath = writeFile(files, "over.bin", QByteArray(1'000'001, 'o'));
    // Cleared so that the only box after ok() is the refusal.
    alice.boxes.clear();
    over.ok();
    // The size check is synchronous: the warning exists as soon as ok() returns, with no waiting,
    // and the transfer never becomes busy.
    ASSERT_EQ(alice.boxes.size(), 1u);
    EXPECT_EQ(alice.boxes[0].kind, client::UserNotices::BoxKind::Warning);
    EXPECT_EQ(alice.boxes[0].text, "This file is 1.0 MB; you can send files of up to 1 MB.");
    EXPECT_FALSE(over.busy()) << "nothing was uploaded";
    EXPECT_EQ(over.status(), "");
}

TEST(TransferCoreTest, a_screen_shot_is_offered_as_a_jpeg_file)
{
    // A plain 64 by 48 image; JPEG is lossy, so the centre pixel's green is compared within 8 of
    // 200.
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(QColor(10, 200, 30));
    const QByteArray jpeg = client::TransferCore::screenShotJpeg(image);
    ASSERT_GT(jpeg.size(), 2);
    // A JPEG stream begins with the bytes 0xFF 0xD8, its start-of-image marker.
    EXPECT_EQ(static_cast<unsigned char>(jpeg[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(jpeg[1]), 0xD8);
    QImage back;
    ASSERT_TRUE(back.loadFromData(jpeg, "JPEG"));
    EXPECT_EQ(back.size(), image.size());
    EXPECT_NEAR(back.pixelColor(32, 24).green(), 200, 8);
}

} // namespace
} // namespace oskel::test
