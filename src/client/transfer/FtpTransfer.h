#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <thread>

#include <QObject>
#include <QString>

#include "client/session/ProxyConnector.h"

namespace oskel::client {

// Where and as whom a transfer reaches the file service.
struct FtpEndpoint {
    QString host;
    quint16 port = 0;
    bool passive = true;
    QString user;
    QString password;
    std::optional<ProxySettings> proxy; // passive mode always
};

// One FTP operation at a time through libcurl on a worker thread: an upload under the
// registered name, the size of a registered file, or a download into the partial file
// (appending from its length to resume). Progress and the outcome come back by queued
// signals on the owner's thread; cancel() stops the running operation at its next block.
class FtpTransfer : public QObject {
    Q_OBJECT
public:
    explicit FtpTransfer(QObject* parent = nullptr);
    ~FtpTransfer() override;

    void upload(const FtpEndpoint& endpoint, const QString& localPath, const QString& registeredName);
    void querySize(const FtpEndpoint& endpoint, const QString& registeredName);
    // Downloads into `partialPath`, from its current length when `resume`, else from the
    // start (the partial file is truncated).
    void download(const FtpEndpoint& endpoint, const QString& registeredName, const QString& partialPath, bool resume);
    void cancel() { cancelled_ = true; }
    bool busy() const { return worker_.joinable() && running_; }

signals:
    // expected: bytes the operation moves; moved: bytes moved so far by this operation.
    void began(qint64 expected);
    void progressed(qint64 moved);
    void sizeKnown(qint64 size); // querySize: -1 when the server has no such file
    // ok false: error holds curl's reason; a cancelled operation ends with ok false and
    // cancelled true.
    void finished(bool ok, bool cancelled, const QString& error);

private:
    enum class Kind { Upload, Size, Download };
    void run(Kind kind, FtpEndpoint endpoint, QString local, QString remote, bool resume);

    std::thread worker_;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> running_{false};
};

} // namespace oskel::client
