#pragma once

// Client cores for tests: each in its own temporary folder with short timer intervals,
// recording what it shows; a fake server for input the real one never sends.

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>

#include "ServerHarness.h"
#include "client/conversation/ConversationCore.h"
#include "client/session/OwnPresence.h"
#include "client/session/TdmMain.h"

// Readable QStrings in test failures.
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

namespace oskel::test {

// HOME in a temporary folder for the whole test program, so that nothing a test runs
// writes into the real home (the download folder among others). Made first in main().
class TemporaryHome {
public:
    TemporaryHome() { qputenv("HOME", QByteArray::fromStdString(dir_.path().string())); }

private:
    TempDir dir_;
};

// Runs the event loop until `done` is true or `timeout` has passed; returns done().
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5));
// Runs the event loop for `time`.
void spin(std::chrono::milliseconds time);

struct BoxShown {
    client::UserNotices::BoxKind kind;
    QString text;
};
struct NoticeShown {
    QString title;
    QString text;
    client::UserNotices::NoticeIcon icon;
    int seconds;
    client::NoticeSubject subject;
};

// Short intervals so the 10 s and 30 s rules run in a test; a UDP port range of its own.
client::SessionOptions fastOptions(const std::filesystem::path& folder);

// One client core with its conversation handling and recorders of boxes and notices.
class ClientUnderTest {
public:
    explicit ClientUnderTest(std::function<void(client::SessionOptions&)> change = {});
    ~ClientUnderTest();

    client::TdmMain& core() { return *core_; }
    client::TdmMain* operator->() { return core_.get(); }
    client::ConversationCore& conversations() { return *conversations_; }
    const std::filesystem::path& folder() const { return dir_.path(); }

    void signIn(std::uint16_t port, const QString& user, const QString& password, bool remember = false);
    bool waitSignedIn(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool waitSignedOut(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    std::vector<BoxShown> boxes;
    std::vector<NoticeShown> notices;
    QStringList sounds;

private:
    TempDir dir_;
    std::unique_ptr<client::TdmMain> core_;
    std::unique_ptr<client::ConversationCore> conversations_;
};

// Signs several clients in at once, each as its user, and waits until all are signed in.
struct SignInAs {
    ClientUnderTest& client;
    QString user;
    QString password;
};
bool signInTogether(std::uint16_t port, std::initializer_list<SignInAs> clients);

// A TCP server on 127.0.0.1 that plays the server's part with bytes the test chooses.
class FakeServer {
public:
    FakeServer();
    std::uint16_t port() const { return static_cast<std::uint16_t>(server_.serverPort()); }
    // Waits for the client's connection and its first message ("login").
    bool waitForClient(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Everything the client sent so far.
    QByteArray received() const;
    int connections() const { return connections_; }
    void send(const std::vector<std::uint8_t>& bytes);
    void send(const QByteArray& bytes);
    void closeClient();
    QTcpSocket* client() const { return client_; }

private:
    QTcpServer server_;
    QTcpSocket* client_ = nullptr;
    QByteArray received_;
    int connections_ = 0;
};

// A sign-in reply with the directory lines and online list given.
std::vector<std::uint8_t> sucLog(const std::string& directory, const std::string& onlineList, std::uint16_t udpPort = 0,
                                 const std::string& serverAddrs = "127.0.0.1\r\n");
// A directory line: id, name, department id and name, gender.
std::string directoryLine(const std::string& id, const std::string& deptId = "1", const std::string& dept = "Sales",
                          const std::string& gender = {});

} // namespace oskel::test
