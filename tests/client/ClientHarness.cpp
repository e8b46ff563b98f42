/*
 * Test helpers that run client cores against a real or fake server inside the Qt event loop.
 * waitUntil pumps events until a condition holds; spin and every wait method here are built on it.
 * ClientUnderTest builds a core in its own temporary folder from fastOptions, records the boxes,
 * notices and sounds the core asks to show, and adds conversation handling only once the data
 * module is created. FakeServer accepts the client's TCP connection and collects what its latest
 * connection sends. sucLog and directoryLine build the reply bytes a test feeds through it.
 */
#include "ClientHarness.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include "protocol/MessageBuilder.h"

namespace oskel::test {

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        // Checked only after a failed done(), so the loop ends at the first pass past the timeout;
        // done() is asked once more so a condition met at the last moment still counts.
        if (t.elapsed() > timeout.count())
            return done();
        // Handles pending events for at most 20 ms, then sleeps 1 ms so an idle wait does not spin
        // the processor.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(1);
    }
    return true;
}

void spin(std::chrono::milliseconds time)
{
    // A condition that is never true makes waitUntil run the event loop for the whole time.
    waitUntil([] { return false; }, time);
}

client::SessionOptions fastOptions(const std::filesystem::path& folder)
{
    client::SessionOptions o;
    o.databasePath = QString::fromStdString((folder / "data" / "client.db").string());
    // Ten UDP ports from base to base + 9 are given to the core, e.g. base 40000 gives
    // 40000..40009.
    const auto base = freePort(SOCK_DGRAM);
    o.udpPortFirst = base;
    o.udpPortLast = static_cast<quint16>(base + 9);
    o.udpBindAddress = QHostAddress::LocalHost;
    o.logIntervalMs = 200;
    o.aliveIntervalMs = 150;
    o.connectTimeoutMs = 3000;
    o.inactivityCheckMs = 50;
    o.watchNetwork = false;
    return o;
}

ClientUnderTest::ClientUnderTest(std::function<void(client::SessionOptions&)> change)
{
    // dir_ is declared before core_, so the temporary folder exists before the database path
    // inside it is used.
    auto o = fastOptions(dir_.path());
    // The test's changes are applied before the core is built, because the core takes the options
    // only at construction.
    if (change)
        change(o);
    core_ = std::make_unique<client::TdmMain>(o);
    client::UserNotices* n = &core_->notices();
    QObject::connect(n, &client::UserNotices::boxRequested,
                     [this](client::UserNotices::BoxKind k, const QString& t) { boxes.push_back({k, t}); });
    QObject::connect(n, &client::UserNotices::noticeRequested,
                     [this](const QString& title, const QString& text, client::UserNotices::NoticeIcon icon, int s,
                            const client::NoticeSubject& subject) { notices.push_back({title, text, icon, s, subject}); });
    QObject::connect(n, &client::UserNotices::soundRequested, [this](const QString& f) { sounds.append(f); });
    // Only when DataModuleCreate succeeds is conversation handling built, from the core's
    // services.
    if (core_->DataModuleCreate())
        conversations_ = std::make_unique<client::ConversationCore>(core_->services());
}

ClientUnderTest::~ClientUnderTest()
{
    // Conversation handling is released before the core whose services it was given, and both go
    // before dir_ removes the folder.
    conversations_.reset();
    core_.reset();
}

void ClientUnderTest::signIn(std::uint16_t port, const QString& user, const QString& password, bool remember)
{
    client::SignInRequest r;
    r.userId = user;
    r.password = password;
    r.remember = remember;
    r.host = QStringLiteral("127.0.0.1");
    r.port = port;
    core_->signIn(r);
}

bool ClientUnderTest::waitSignedIn(std::chrono::milliseconds timeout)
{
    return waitUntil([this] { return core_->state().SignedIn; }, timeout);
}

bool ClientUnderTest::waitSignedOut(std::chrono::milliseconds timeout)
{
    return waitUntil([this] { return !core_->state().SignedIn; }, timeout);
}

bool signInTogether(std::uint16_t port, std::initializer_list<SignInAs> clients)
{
    for (const SignInAs& c : clients)
        c.client.signIn(port, c.user, c.password);
    bool all = true;
    for (const SignInAs& c : clients)
        all = c.client.waitSignedIn() && all;
    return all;
}

FakeServer::FakeServer()
{
    // Port 0 lets the system pick a free port; port() reports the one chosen.
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
        // Drains every pending connection. The latest one becomes client_, and connections_ counts
        // all of them, which lets a test see reconnects.
        while (QTcpSocket* s = server_.nextPendingConnection()) {
            ++connections_;
            client_ = s;
            QObject::connect(s, &QTcpSocket::readyRead, [this, s] {
                // Bytes from an older socket that is no longer client_ are dropped, so received_
                // holds only the current connection's data.
                if (s == client_)
                    received_ += s->readAll();
            });
        }
    });
}

bool FakeServer::waitForClient(std::chrono::milliseconds timeout)
{
    // Ready once a client is connected and at least 16 + 43 bytes have arrived from it.
    return waitUntil([this] { return client_ && received_.size() >= 16 + 43; }, timeout);
}

QByteArray FakeServer::received() const
{
    return received_;
}

void FakeServer::send(const std::vector<std::uint8_t>& bytes)
{
    send(QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
}

void FakeServer::send(const QByteArray& bytes)
{
    // Without a connected client the bytes are dropped. flush pushes them to the socket at once
    // instead of waiting for the event loop.
    if (client_) {
        client_->write(bytes);
        client_->flush();
    }
}

void FakeServer::closeClient()
{
    if (client_) {
        client_->disconnectFromHost();
        client_ = nullptr;
        // Clearing received_ makes the next connection's first message start at offset 0.
        received_.clear();
    }
}

std::vector<std::uint8_t> sucLog(const std::string& directory, const std::string& onlineList, std::uint16_t udpPort,
                                 const std::string& serverAddrs)
{
    protocol::TLoginReply r;
    r.FirstName = "Me";
    r.ServerAddrs = serverAddrs;
    r.TcpPort = 7412;
    r.UdpPort = udpPort;
    r.Rights = "11111111";
    return protocol::buildSucLog(r, directory, onlineList);
}

std::string directoryLine(const std::string& id, const std::string& deptId, const std::string& dept,
                          const std::string& gender)
{
    // For directoryLine("bob") this gives "bob\tbob\tFirst\tLast\t1\tSales\t" followed by an empty
    // gender; the id fills both the first and the second field.
    std::string line = id + "\t" + id + "\tFirst\tLast\t" + deptId + "\t" + dept + "\t" + gender;
    // Ten empty fields follow, then one more tab before the closing "False" and "fax" fields.
    for (int i = 0; i < 10; ++i)
        line += "\t";
    line += "\tFalse\tfax\r\n";
    return line;
}

} // namespace oskel::test
