// File transfer without windows: the figures a transfer window shows, received file
// names, and the choice of the file server.

#include <gtest/gtest.h>

#include <QFile>

#include "ClientHarness.h"
#include "client/transfer/FtpTransfer.h"
#include "client/transfer/TransferNames.h"
#include "client/transfer/TransferProgress.h"
#include "protocol/GuidText.h"

namespace oskel::test {
namespace {

using client::TransferNames;
using client::TransferProgress;

TEST(TransferProgressTest, gauge_speed_and_time_left_of_fresh_and_resumed_downloads)
{
    TransferProgress p;
    p.begin(0, 0, 1024 * 1024, false);
    EXPECT_EQ(p.maximum(), 1024 * 1024);
    EXPECT_EQ(p.speedText(), ""); // nothing until the speed is above 0
    EXPECT_EQ(p.timeLeftText(), "");
    p.progress(0, 0);
    EXPECT_EQ(p.speedText(), "");
    p.progress(256 * 1024, 2000); // 128 KB/s, 768 KiB left: 6 s
    EXPECT_EQ(p.speedText(), "Download speed: 128.00 KB/s");
    EXPECT_EQ(p.timeLeftText(), "Time left :  00:00:06");
    EXPECT_EQ(p.percent(), 25);

    // Resumed: the gauge starts at the part already there; time left counts this run.
    TransferProgress r;
    r.begin(0, 600 * 1024, 400 * 1024, false);
    EXPECT_EQ(r.value(), 600 * 1024);
    EXPECT_EQ(r.percent(), 60);
    r.progress(100 * 1024, 1000); // 100 KB/s, 300 KiB left
    EXPECT_EQ(r.value(), 700 * 1024);
    EXPECT_EQ(r.timeLeftText(), "Time left :  00:00:03");

    // Hours take as many digits as they need.
    TransferProgress slow;
    slow.begin(5'000'000'000LL, 0, 0, true);
    slow.progress(1024, 1000);
    EXPECT_EQ(slow.speedText(), "Upload speed: 1.00 KB/s");
    EXPECT_EQ(slow.timeLeftText(), "Time left :  1356:20:11");
    slow.end();
    EXPECT_EQ(slow.percent(), 100);
}

TEST(TransferNamesTest, received_names_stay_plain_names_inside_the_folder)
{
    struct Case {
        QString offered;
        QString saved;
    };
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
    const QString longName = QString(300, QChar(0x00E9)) + ".txt"; // 2 bytes a character
    const QString saved = TransferNames::receivedFileName(longName);
    EXPECT_LE(saved.toUtf8().size(), 255);
    EXPECT_TRUE(saved.endsWith(".txt"));

    EXPECT_TRUE(TransferNames::validRegisteredName("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}"));
    for (const char* bad : {"", "../x", "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F}", "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9",
                            "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}/.."})
        EXPECT_FALSE(TransferNames::validRegisteredName(bad)) << bad;

    EXPECT_EQ(TransferNames::screenShotName("alice", QDateTime(QDate(2026, 3, 5), QTime(9, 7))),
              "alice20263597ScreenShot.jpg");
}

TEST(TransferNamesTest, the_file_server_is_the_last_answered_address_preferring_our_own_network)
{
    using S = client::TServerIP;
    struct Case {
        const char* name;
        std::vector<S> servers;
        bool proxy;
        std::optional<QString> host;
        bool passive;
    };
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
    const QString partial = QString::fromStdString((dir.path() / "target.bin.im").string());
    const auto readAll = [](const QString& path) {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };

    for (bool passive : {true, false}) {
        SCOPED_TRACE(passive ? "passive" : "active");
        client::FtpEndpoint e{"127.0.0.1", server.core().ftpPort(), passive, "alice", "apw", std::nullopt};
        const QString name = QString::fromStdString(protocol::NewGuidText());
        client::FtpTransfer ftp;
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
        EXPECT_EQ(o.moved, content.size());

        ftp.querySize(e, name);
        std::tie(done, o) = wait();
        ASSERT_TRUE(done);
        EXPECT_EQ(o.size, content.size());
        ftp.querySize(e, "{00000000-0000-0000-0000-000000000000}");
        std::tie(done, o) = wait();
        EXPECT_EQ(o.size, -1);

        ftp.download(e, name, partial, false);
        std::tie(done, o) = wait();
        ASSERT_TRUE(o.ok);
        EXPECT_EQ(readAll(partial), content);

        // Interrupted at 100 KiB: the rest comes from the partial file's length.
        QFile(partial).resize(100 * 1024);
        ftp.download(e, name, partial, true);
        std::tie(done, o) = wait();
        ASSERT_TRUE(o.ok);
        EXPECT_EQ(o.moved, content.size() - 100 * 1024);
        EXPECT_EQ(readAll(partial), content);

        // Cancelled before its first block: the partial file stays for a later resume.
        QFile(partial).resize(200 * 1024);
        ftp.download(e, name, partial, true);
        ftp.cancel();
        std::tie(done, o) = wait();
        EXPECT_FALSE(o.ok);
        EXPECT_TRUE(o.cancelled);
        EXPECT_LT(QFile(partial).size(), content.size());
        EXPECT_GE(QFile(partial).size(), 200 * 1024);

        e.password = "wrong";
        ftp.querySize(e, name);
        std::tie(done, o) = wait();
        ASSERT_TRUE(done);
        EXPECT_FALSE(o.ok);
        EXPECT_FALSE(o.cancelled);
    }
}

} // namespace
} // namespace oskel::test
