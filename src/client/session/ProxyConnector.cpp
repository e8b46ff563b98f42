/*
 * Connects to the server through a SOCKS proxy on a worker thread and hands the socket back on the
 * owner's thread. start spawns the worker. The worker stores a descriptor or an error under mutex_
 * and queues deliver, which joins the worker and emits the outcome. curl polls abort_ through the
 * progress callback, so the destructor can cut a running attempt short.
 */
#include "client/session/ProxyConnector.h"

#include <curl/curl.h>
#include <unistd.h>

#include <QMetaObject>

namespace oskel::client {

namespace {
void initCurl()
{
    // call_once runs curl_global_init once per process, before any handle is made.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

int progress(void* abortFlag, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // A nonzero return makes curl abort the transfer, so setting abort_ ends a pending connect.
    return static_cast<std::atomic<bool>*>(abortFlag)->load() ? 1 : 0;
}
} // namespace

ProxyConnector::ProxyConnector(QObject* parent) : QObject(parent)
{
    initCurl();
}

ProxyConnector::~ProxyConnector()
{
    // Stops a running attempt before joining. A descriptor not yet delivered is closed here.
    abort_ = true;
    if (worker_.joinable())
        worker_.join();
    if (fd_ >= 0)
        ::close(fd_);
}

void ProxyConnector::start(const ProxySettings& proxy, const QString& host, quint16 port, int timeoutMs)
{
    // Assigning to a joinable std::thread terminates the program, so an earlier worker is joined
    // first.
    if (worker_.joinable())
        worker_.join();
    abort_ = false;
    worker_ = std::thread([this, proxy, host, port, timeoutMs] {
        int fd = -1;
        QString error;
        CURL* c = curl_easy_init();
        // With CONNECT_ONLY the URL only names the target host and port; no request is sent.
        const QByteArray url = QStringLiteral("http://%1:%2/").arg(host).arg(port).toUtf8();
        const QByteArray proxyHost = proxy.host.toUtf8();
        const QByteArray user = proxy.user.trimmed().toUtf8();
        const QByteArray password = proxy.password.toUtf8();
        // SOCKS5_HOSTNAME, the default, has the proxy resolve the host name.
        long type = CURLPROXY_SOCKS5_HOSTNAME;
        if (proxy.version == ProxySettings::Version::Socks4)
            type = CURLPROXY_SOCKS4;
        else if (proxy.version == ProxySettings::Version::Socks4A)
            type = CURLPROXY_SOCKS4A;
        curl_easy_setopt(c, CURLOPT_URL, url.constData());
        curl_easy_setopt(c, CURLOPT_CONNECT_ONLY, 1L);
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_PROXY, proxyHost.constData());
        curl_easy_setopt(c, CURLOPT_PROXYPORT, static_cast<long>(proxy.port));
        curl_easy_setopt(c, CURLOPT_PROXYTYPE, type);
        if (!user.isEmpty()) {
            curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, user.constData());
            curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, password.constData());
        }
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeoutMs));
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &progress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &abort_);
        const CURLcode rc = curl_easy_perform(c);
        if (rc == CURLE_OK) {
            curl_socket_t s = CURL_SOCKET_BAD;
            if (curl_easy_getinfo(c, CURLINFO_ACTIVESOCKET, &s) == CURLE_OK && s != CURL_SOCKET_BAD)
                fd = ::dup(s);
            if (fd < 0)
                error = QStringLiteral("no socket from the proxy connection");
        } else {
            error = QString::fromUtf8(curl_easy_strerror(rc));
        }
        curl_easy_cleanup(c);
        {
            std::lock_guard lock(mutex_);
            fd_ = fd;
            error_ = error;
        }
        QMetaObject::invokeMethod(this, &ProxyConnector::deliver, Qt::QueuedConnection);
    });
}

void ProxyConnector::deliver()
{
    if (worker_.joinable())
        worker_.join();
    int fd = -1;
    QString error;
    {
        std::lock_guard lock(mutex_);
        fd = fd_;
        // Reset so the destructor does not close a descriptor already handed to a receiver.
        fd_ = -1;
        error = error_;
    }
    if (fd >= 0)
        emit connected(fd);
    else
        emit failed(error);
}

} // namespace oskel::client
