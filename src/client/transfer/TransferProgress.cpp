#include "client/transfer/TransferProgress.h"

#include <algorithm>

namespace oskel::client {

void TransferProgress::begin(std::int64_t expected, std::int64_t partial, std::int64_t remote, bool upload)
{
    upload_ = upload;
    partial_ = partial;
    moved_ = 0;
    speed_ = 0;
    // The FTP client announces what this operation moves (the rest of a resumed file);
    // the gauge covers the whole file and starts at the part already there.
    maximum_ = partial + (expected > 0 ? expected : remote);
    value_ = partial;
}

void TransferProgress::progress(std::int64_t moved, std::int64_t elapsedMs)
{
    moved_ = moved;
    if (elapsedMs > 0)
        speed_ = static_cast<double>(moved) / 1024.0 / (static_cast<double>(elapsedMs) / 1000.0);
    value_ = moved + partial_;
}

void TransferProgress::end()
{
    value_ = maximum_;
    partial_ = 0;
    speed_ = 0;
}

int TransferProgress::percent() const
{
    if (maximum_ <= 0)
        return 0;
    return static_cast<int>(std::clamp<std::int64_t>(value_ * 100 / maximum_, 0, 100));
}

QString TransferProgress::speedText() const
{
    if (speed_ <= 0)
        return {};
    return (upload_ ? QStringLiteral("Upload speed: ") : QStringLiteral("Download speed: ")) +
           QString::number(speed_, 'f', 2) + QStringLiteral(" KB/s");
}

QString TransferProgress::timeLeftText() const
{
    if (speed_ <= 0)
        return {};
    // What is left of this operation: the partial file's bytes are in the maximum but
    // were not moved now.
    const std::int64_t left = std::max<std::int64_t>(maximum_ - moved_ - partial_, 0);
    const auto seconds = static_cast<std::int64_t>(static_cast<double>(left) / 1024.0 / speed_);
    return QStringLiteral("Time left :  %1:%2:%3")
        .arg(seconds / 3600, 2, 10, QLatin1Char('0'))
        .arg(seconds / 60 % 60, 2, 10, QLatin1Char('0'))
        .arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace oskel::client
