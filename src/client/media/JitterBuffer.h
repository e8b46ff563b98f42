#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "client/media/G729Codec.h"

namespace oskel::client {

// Plays the frames of a call out at a steady pace although their datagrams arrive
// unevenly. The datagrams carry neither sequence numbers nor time stamps, so the buffer
// goes by arrival and by its own level:
// - it keeps a cushion (at least 10 ms) of sound below the frames of one datagram, and
//   starts (and again whenever the cushion has grown) only when the cushion and one
//   datagram are there;
// - when a frame is not there in its turn it is concealed; a short underrun, or one
//   followed by datagrams arriving bunched (the late one and the next close together),
//   was lateness, and the cushion grows by it; a whole datagram missing and the next
//   ones on pace was a loss, and the cushion stays;
// - when for a second more than the cushion waited even at its lowest, that much is
//   dropped, a frame each 100 ms, and after two seconds without an underrun the cushion
//   shrinks by 10 ms, so delay comes back down once the network is calm (a long gap
//   grows the cushion by one datagram's worth at most: it is an outage, not jitter);
// - never more than 200 ms wait: the oldest frames go first.
class JitterBuffer {
public:
    static constexpr int kFrameMs = 10;
    static constexpr int kDatagramMs = 60;
    static constexpr int kMaxDelayMs = 200;
    static constexpr int kMinCushionMs = 10;

    // The frames of one datagram, arrived at `nowMs` (a steady clock).
    void push(const std::vector<G729Frame>& frames, std::int64_t nowMs);
    // The next 10 ms, at `nowMs`: a frame, or nothing (conceal it, or silence before
    // the first datagram).
    std::optional<G729Frame> pull(std::int64_t nowMs);

    int cushionMs() const { return cushionMs_; }
    int bufferedMs() const { return static_cast<int>(frames_.size()) * kFrameMs; }
    std::uint64_t concealed() const { return concealed_; }
    std::uint64_t dropped() const { return dropped_; }

private:
    void grow(int byMs);

    std::deque<G729Frame> frames_;
    bool started_ = false; // a datagram has arrived
    bool playing_ = false;
    int cushionMs_ = kMinCushionMs;
    int underrunFrames_ = 0;        // of the underrun going on
    std::optional<int> lateFrames_; // an underrun that ended with the last datagram
    std::int64_t lastArrival_ = 0;
    std::int64_t lastUnderrun_ = 0;
    std::int64_t windowStart_ = 0;  // of the lowest-level window
    int windowLowMs_ = kMaxDelayMs; // lowest level seen in it
    std::int64_t lastDrop_ = 0;
    int toDrop_ = 0;
    std::uint64_t concealed_ = 0;
    std::uint64_t dropped_ = 0;
};

} // namespace oskel::client
