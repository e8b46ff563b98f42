/*
 * Seals the open batch under the number next_, drops sealed batches below a flush's end, and
 * scales the pause linearly with the number of targets.
 */
#include "server/session/PresenceBatcher.h"

#include <algorithm>

namespace oskel::server {

void PresenceBatcher::add(const std::vector<std::uint8_t>& change)
{
    open_.insert(open_.end(), change.begin(), change.end());
}

std::uint64_t PresenceBatcher::seal()
{
    if (!open_.empty()) {
        // The moved-from open_ is reset so the next change starts a fresh, empty batch.
        sealed_.emplace_back(next_++, std::make_shared<const std::vector<std::uint8_t>>(std::move(open_)));
        open_ = {};
    }
    return next_;
}

std::uint64_t PresenceBatcher::beginFlush()
{
    return seal();
}

bool PresenceBatcher::endFlush(std::uint64_t sealedEnd)
{
    std::erase_if(sealed_, [sealedEnd](const auto& b) { return b.first < sealedEnd; });
    return !sealed_.empty();
}

std::chrono::microseconds PresenceBatcher::pauseAfter(std::size_t targets)
{
    // 20 µs per target: 1,000 targets give 20 ms; 10,000 or more reach the 200 ms cap.
    const auto pause = std::chrono::microseconds(20 * static_cast<long long>(targets));
    return std::min<std::chrono::microseconds>(pause, std::chrono::milliseconds(200));
}

} // namespace oskel::server
