#include "client/media/JitterBuffer.h"

#include <algorithm>

namespace oskel::client {

void JitterBuffer::grow(int byMs)
{
    // A long gap is an outage, not jitter: one datagram's worth at a time.
    cushionMs_ = std::clamp(cushionMs_ + std::min(byMs, kDatagramMs), kMinCushionMs, kMaxDelayMs - kDatagramMs);
    // The new cushion is built before playing goes on.
    playing_ = false;
}

void JitterBuffer::push(const std::vector<G729Frame>& frames, std::int64_t nowMs)
{
    if (lateFrames_) {
        // The underrun before the last datagram: bunched arrivals mean that one was late.
        if (nowMs - lastArrival_ < kDatagramMs * 3 / 4)
            grow(*lateFrames_ * kFrameMs);
        lateFrames_.reset();
    }
    if (underrunFrames_ > 0) {
        const int frames6 = kDatagramMs / kFrameMs;
        if (underrunFrames_ < frames6)
            grow(underrunFrames_ * kFrameMs); // shorter than a datagram: only lateness
        else
            lateFrames_ = underrunFrames_; // a loss or lateness: the next arrival tells
        underrunFrames_ = 0;
    }
    frames_.insert(frames_.end(), frames.begin(), frames.end());
    while (bufferedMs() > kMaxDelayMs) {
        frames_.pop_front();
        ++dropped_;
    }
    if (!started_) {
        started_ = true;
        windowStart_ = nowMs;
        lastUnderrun_ = nowMs;
    }
    lastArrival_ = nowMs;
}

std::optional<G729Frame> JitterBuffer::pull(std::int64_t nowMs)
{
    if (!started_)
        return std::nullopt;
    if (!playing_) {
        if (bufferedMs() < cushionMs_ + kDatagramMs) {
            ++concealed_;
            return std::nullopt;
        }
        playing_ = true;
        windowStart_ = nowMs;
        windowLowMs_ = kMaxDelayMs;
        toDrop_ = 0;
    }
    windowLowMs_ = std::min(windowLowMs_, bufferedMs());
    if (frames_.empty()) {
        ++underrunFrames_;
        ++concealed_;
        lastUnderrun_ = nowMs;
        return std::nullopt;
    }
    // Calm for long enough: less cushion, and what waits beyond it goes.
    if (nowMs - lastUnderrun_ >= 2000 && cushionMs_ > kMinCushionMs) {
        cushionMs_ -= kFrameMs;
        lastUnderrun_ = nowMs;
    }
    if (nowMs - windowStart_ >= 1000) {
        if (windowLowMs_ > cushionMs_ + kFrameMs)
            toDrop_ = (windowLowMs_ - cushionMs_ - kFrameMs) / kFrameMs;
        windowStart_ = nowMs;
        windowLowMs_ = kMaxDelayMs;
    }
    if (toDrop_ > 0 && nowMs - lastDrop_ >= 100 && frames_.size() > 1) {
        frames_.pop_front();
        ++dropped_;
        --toDrop_;
        lastDrop_ = nowMs;
    }
    G729Frame f = frames_.front();
    frames_.pop_front();
    return f;
}

} // namespace oskel::client
