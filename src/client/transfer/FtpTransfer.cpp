/*
 * Runs each FTP operation as one blocking libcurl easy transfer on a `std::thread`. `upload`,
 * `querySize` and `download` each join any earlier worker, reset the flags and start `run` with a
 * `Kind`. `run` configures the handle (credentials, SOCKS proxy or active mode, buffers) and
 * routes progress through a `Context` on its stack. It then performs the transfer and posts
 * `began`, `progressed`, `sizeKnown` and `finished` to the object's thread by queued
 * `invokeMethod`. `cancelled_` is shared with the worker and read on every progress callback.
 */
#include "client/transfer/FtpTransfer.h"

#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <mutex>

#include <QFile>
#include <QMetaObject>
#include <QUrl>

namespace oskel::client {

namespace {
void initCurl()
{
    // `curl_global_init` must run once before any handle exists; `call_once` ensures this across
    // all instances and threads.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Lives on the worker's stack for exactly one `curl_easy_perform`; `owner` is where the queued
// signals go.
struct Context {
    FtpTransfer* owner = nullptr;
    std::atomic<bool>* cancelled = nullptr;
    bool upload = false;
    bool silent = false; // reports nothing
    bool begun = false;
    // Starts at -1 so that the first figure, even 0, differs from it.
    curl_off_t lastReported = -1;
    curl_off_t now = 0;
    std::chrono::steady_clock::time_point reportedAt{};
};

// Progress reaches the window at most this often: a fast transfer must not flood the
// window thread with one event per block.
constexpr auto kReportInterval = std::chrono::milliseconds(50);

void report(Context* ctx, curl_off_t now)
{
    ctx->lastReported = now;
    ctx->reportedAt = std::chrono::steady_clock::now();
    // Queued, so the signal is emitted on the owner's thread and not on the worker.
    QMetaObject::invokeMethod(ctx->owner, "progressed", Qt::QueuedConnection, Q_ARG(qint64, now));
}

int onProgress(void* data, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow)
{
    auto* ctx = static_cast<Context*>(data);
    if (ctx->cancelled->load())
        return 1; // aborts the transfer
    const curl_off_t total = ctx->upload ? ultotal : dltotal;
    const curl_off_t now = ctx->upload ? ulnow : dlnow;
    // Curl calls with all zeros before it knows anything, so `began` waits for the first nonzero
    // figure and is sent only once.
    if (!ctx->begun && !ctx->silent && (total > 0 || now > 0)) {
        ctx->begun = true;
        QMetaObject::invokeMethod(ctx->owner, "began", Qt::QueuedConnection, Q_ARG(qint64, total));
    }
    ctx->now = now;
    // Example: with blocks every 10 ms, only about one figure in five is posted, but the block
    // where `now` equals `total` always is.
    if (ctx->begun && !ctx->silent && now != ctx->lastReported &&
        (now == total || std::chrono::steady_clock::now() - ctx->reportedAt >= kReportInterval))
        report(ctx, now);
    return 0;
}

size_t readFile(char* buffer, size_t size, size_t count, void* file)
{
    return std::fread(buffer, size, count, static_cast<FILE*>(file));
}

size_t writeFile(char* buffer, size_t size, size_t count, void* file)
{
    return std::fwrite(buffer, size, count, static_cast<FILE*>(file));
}

// Accepts and drops any body data; returning the full count keeps curl from treating it as a write
// error.
size_t discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}

QByteArray urlOf(const FtpEndpoint& e, const QString& remote)
{
    QUrl url;
    url.setScheme(QStringLiteral("ftp"));
    url.setHost(e.host);
    url.setPort(e.port);
    // The registered name becomes a path under the root; `toEncoded` percent-encodes it.
    url.setPath(QLatin1Char('/') + remote);
    return url.toEncoded();
}
} // namespace

FtpTransfer::FtpTransfer(QObject* parent) : QObject(parent)
{
    initCurl();
}

FtpTransfer::~FtpTransfer()
{
    // Cancelling makes a running transfer abort at its next progress callback, and the join keeps
    // the thread from outliving the object it posts to.
    cancelled_ = true;
    if (worker_.joinable())
        worker_.join();
}

void FtpTransfer::upload(const FtpEndpoint& endpoint, const QString& localPath, const QString& registeredName)
{
    // A joinable `std::thread` must be joined before it is reassigned, or the program terminates;
    // this blocks until the earlier operation ends.
    if (worker_.joinable())
        worker_.join();
    cancelled_ = false;
    running_ = true;
    worker_ = std::thread(&FtpTransfer::run, this, Kind::Upload, endpoint, localPath, registeredName, false);
}

void FtpTransfer::querySize(const FtpEndpoint& endpoint, const QString& registeredName)
{
    if (worker_.joinable())
        worker_.join();
    cancelled_ = false;
    running_ = true;
    worker_ = std::thread(&FtpTransfer::run, this, Kind::Size, endpoint, QString(), registeredName, false);
}

void FtpTransfer::download(const FtpEndpoint& endpoint, const QString& registeredName, const QString& partialPath,
                           bool resume)
{
    if (worker_.joinable())
        worker_.join();
    cancelled_ = false;
    running_ = true;
    worker_ = std::thread(&FtpTransfer::run, this, Kind::Download, endpoint, partialPath, registeredName, resume);
}

void FtpTransfer::run(Kind kind, FtpEndpoint e, QString local, QString remote, bool resume)
{
    CURL* c = curl_easy_init();
    const QByteArray url = urlOf(e, remote);
    const QByteArray user = e.user.toUtf8();
    const QByteArray password = e.password.toUtf8();
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    // Keeps curl from using signals for timeouts, which a worker thread requires.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USERNAME, user.constData());
    curl_easy_setopt(c, CURLOPT_PASSWORD, password.constData());
    curl_easy_setopt(c, CURLOPT_TRANSFERTEXT, 0L); // binary
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 15L);
    // Passive mode then uses only PASV.
    curl_easy_setopt(c, CURLOPT_FTP_USE_EPSV, 0L);
    // Large blocks: fewer calls per byte on fast links.
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 512L * 1024);
    curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, 64L * 1024);
    QByteArray proxyHost, proxyUser, proxyPassword;
    if (e.proxy) {
        proxyHost = e.proxy->host.toUtf8();
        proxyUser = e.proxy->user.trimmed().toUtf8();
        proxyPassword = e.proxy->password.toUtf8();
        // Any version other than Socks4 or Socks4A uses SOCKS5, with the host name resolved by the
        // proxy.
        long type = CURLPROXY_SOCKS5_HOSTNAME;
        if (e.proxy->version == ProxySettings::Version::Socks4)
            type = CURLPROXY_SOCKS4;
        else if (e.proxy->version == ProxySettings::Version::Socks4A)
            type = CURLPROXY_SOCKS4A;
        curl_easy_setopt(c, CURLOPT_PROXY, proxyHost.constData());
        curl_easy_setopt(c, CURLOPT_PROXYPORT, static_cast<long>(e.proxy->port));
        curl_easy_setopt(c, CURLOPT_PROXYTYPE, type);
        if (!proxyUser.isEmpty()) {
            curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, proxyUser.constData());
            curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, proxyPassword.constData());
        }
    } else if (!e.passive) {
        curl_easy_setopt(c, CURLOPT_FTPPORT, "-"); // active mode on our address of the control connection
    }
    // A size query reports no progress; the others report what this operation moves.
    Context ctx{this, &cancelled_, kind == Kind::Upload, kind == Kind::Size};
    // A zero here enables the progress callback.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &ctx);

    FILE* file = nullptr;
    QString error;
    if (kind == Kind::Upload) {
        file = std::fopen(QFile::encodeName(local).constData(), "rb");
        if (!file) {
            error = QStringLiteral("cannot read ") + local;
        } else {
            // The size found by seeking tells curl the total, which `onProgress` then sees as
            // `ultotal`.
            std::fseek(file, 0, SEEK_END);
            const long size = std::ftell(file);
            std::fseek(file, 0, SEEK_SET);
            curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(c, CURLOPT_READFUNCTION, &readFile);
            curl_easy_setopt(c, CURLOPT_READDATA, file);
            curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size));
        }
    } else if (kind == Kind::Size) {
        // Fetches only the file's metadata, without transferring data.
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
        curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &discard);
    } else {
        // "ab" keeps and appends to the partial file; "wb" truncates it.
        file = std::fopen(QFile::encodeName(local).constData(), resume ? "ab" : "wb");
        if (!file) {
            error = QStringLiteral("cannot write ") + local;
        } else {
            std::fseek(file, 0, SEEK_END);
            // Example: a partial file of 4,000 bytes resumes from byte 4,000, and the server's
            // data is appended; at 0 no resume option is set.
            const long from = resume ? std::ftell(file) : 0;
            if (from > 0)
                curl_easy_setopt(c, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(from));
            curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &writeFile);
            curl_easy_setopt(c, CURLOPT_WRITEDATA, file);
        }
    }
    bool ok = false;
    bool cancelled = false;
    qint64 size = -1;
    if (error.isEmpty()) {
        const CURLcode rc = curl_easy_perform(c);
        // This separates a cancellation from other failures.
        cancelled = rc == CURLE_ABORTED_BY_CALLBACK;
        ok = rc == CURLE_OK;
        // The last block's figure, which the interval may have held back.
        if (ok && ctx.begun && !ctx.silent && ctx.now != ctx.lastReported)
            report(&ctx, ctx.now);
        if (!ok)
            error = QString::fromUtf8(curl_easy_strerror(rc));
        if (ok && kind == Kind::Size) {
            curl_off_t length = -1;
            // Curl gives -1 when it does not know the length, and `sizeKnown` reports that as "no
            // such file".
            curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
            size = length;
        }
    }
    // A failed close counts only after a successful transfer; otherwise the earlier error stays.
    if (file && std::fclose(file) != 0 && ok) {
        ok = false;
        error = QStringLiteral("cannot write ") + local;
    }
    curl_easy_cleanup(c);
    running_ = false;
    // Both calls are queued to the same object from one thread, so `sizeKnown` always arrives
    // before `finished`.
    if (kind == Kind::Size)
        QMetaObject::invokeMethod(this, "sizeKnown", Qt::QueuedConnection, Q_ARG(qint64, ok ? size : -1));
    QMetaObject::invokeMethod(this, "finished", Qt::QueuedConnection, Q_ARG(bool, ok), Q_ARG(bool, cancelled),
                              Q_ARG(QString, error));
}

} // namespace oskel::client
