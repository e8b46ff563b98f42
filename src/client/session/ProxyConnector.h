#pragma once

#include <atomic>
#include <mutex>
#include <thread>

#include <QObject>
#include <QString>

namespace oskel::client {

// A SOCKS proxy for the server connection.
struct ProxySettings {
    enum class Version { Socks4, Socks4A, Socks5 };
    QString host;
    quint16 port = 1080;
    Version version = Version::Socks5;
    QString user; // empty: no authentication
    QString password;
};

// Makes a connection through a SOCKS 4, 4A or 5 proxy with libcurl (connect only) on a
// worker thread, and hands the connected socket over by a queued call on the owner's
// thread: connected(fd) with a descriptor of our own (dup'ed before curl lets its go),
// or failed(reason). One attempt at a time.
class ProxyConnector : public QObject {
    Q_OBJECT
public:
    explicit ProxyConnector(QObject* parent = nullptr);
    ~ProxyConnector() override;

    void start(const ProxySettings& proxy, const QString& host, quint16 port, int timeoutMs);
    bool busy() const { return worker_.joinable(); }

signals:
    void connected(int fd);
    void failed(const QString& reason);

private:
    void deliver();

    std::thread worker_;
    std::atomic<bool> abort_{false};
    std::mutex mutex_;
    int fd_ = -1;
    QString error_;
};

} // namespace oskel::client
