// The jitter buffer against arrival patterns made up in the test: a steady network,
// jitter, loss, a sender faster than the player and a burst after a stall. Each frame
// carries the time it was sent, so the delay it waited is known when it is played.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "client/media/JitterBuffer.h"

namespace oskel::test {
namespace {

using client::G729Frame;
using client::JitterBuffer;

struct Arrival {
    std::int64_t at;   // ms
    std::int64_t sent; // ms, of the datagram's first frame
};

struct Played {
    std::vector<int> delays; // send to play, ms, of each frame played
    std::vector<int> waits;  // in the buffer: from when it could have played to play, ms
    std::uint64_t concealed = 0;
    int maxBufferedMs = 0;
    int cushionMs = 0;

    int median(std::size_t from = 0) const { return medianOf(delays, from); }
    static int medianOf(const std::vector<int>& all, std::size_t from)
    {
        std::vector<int> d(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())), all.end());
        if (d.empty())
            return -1;
        std::nth_element(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(d.size() / 2), d.end());
        return d[d.size() / 2];
    }
};

// Pulls every 10 ms (on a player's clock offset by 3 ms from the sender's) until `endMs`.
Played play(std::vector<Arrival> arrivals, std::int64_t endMs)
{
    std::sort(arrivals.begin(), arrivals.end(), [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
    JitterBuffer buffer;
    Played out;
    std::size_t next = 0;
    for (std::int64_t now = 3; now < endMs; now += 10) {
        while (next < arrivals.size() && arrivals[next].at <= now) {
            std::vector<G729Frame> frames(6);
            for (int i = 0; i < 6; ++i) {
                const auto sent = static_cast<std::int32_t>(arrivals[next].sent + 10 * i);
                const auto due = static_cast<std::int32_t>(arrivals[next].at + 10 * i);
                std::memcpy(frames[static_cast<std::size_t>(i)].data(), &sent, sizeof(sent));
                std::memcpy(frames[static_cast<std::size_t>(i)].data() + 4, &due, sizeof(due));
            }
            buffer.push(frames, arrivals[next].at);
            ++next;
        }
        out.maxBufferedMs = std::max(out.maxBufferedMs, buffer.bufferedMs());
        if (const auto f = buffer.pull(now)) {
            std::int32_t sent = 0, due = 0;
            std::memcpy(&sent, f->data(), sizeof(sent));
            std::memcpy(&due, f->data() + 4, sizeof(due));
            out.delays.push_back(static_cast<int>(now - sent));
            out.waits.push_back(static_cast<int>(now - due));
        }
    }
    out.concealed = buffer.concealed();
    out.cushionMs = buffer.cushionMs();
    return out;
}

// One datagram every `paceMs` for `seconds`, each `delay(k)` ms on the way (negative: lost).
std::vector<Arrival> datagrams(int seconds, const std::function<int(int)>& delay, int paceMs = 60)
{
    std::vector<Arrival> out;
    const int count = seconds * 1000 / paceMs;
    for (int k = 0; k < count; ++k) {
        const int d = delay(k);
        if (d >= 0)
            out.push_back({static_cast<std::int64_t>(k) * paceMs + d, static_cast<std::int64_t>(k) * 60});
    }
    return out;
}

TEST(JitterBufferTest, steady_jittery_and_lossy_networks_cost_only_the_delay_they_need)
{
    const Played steady = play(datagrams(20, [](int) { return 20; }), 20'000);
    EXPECT_LE(steady.concealed, 10u); // before the first datagram and the start only
    EXPECT_LE(steady.median(500) - 20, 80) << "buffer delay without jitter";

    // 50 ms of jitter: about 50 to 60 ms more delay than without, few frames concealed
    // once the cushion has grown.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> jitter(0, 50);
    const Played jittery = play(datagrams(30, [&](int) { return 20 + jitter(random); }), 30'000);
    EXPECT_LE(jittery.median(500) - steady.median(500), 70)
        << "jitter " << jittery.median(500) << " ms, steady " << steady.median(500) << " ms";
    const auto late = jittery.concealed;
    EXPECT_LT(static_cast<double>(late) / 3000.0, 0.03) << late << " frames concealed";

    // 10 % loss on a steady network: the lost frames are concealed, the delay stays.
    std::bernoulli_distribution lost(0.1);
    int lostDatagrams = 0;
    const Played lossy = play(datagrams(30,
                                        [&](int) {
                                            if (lost(random)) {
                                                ++lostDatagrams;
                                                return -1;
                                            }
                                            return 20;
                                        }),
                              30'000);
    EXPECT_LE(lossy.median(500), steady.median(500) + 20);
    EXPECT_LE(lossy.cushionMs, 30);
    EXPECT_GE(lossy.concealed, static_cast<std::uint64_t>(lostDatagrams * 6 * 8 / 10));
    EXPECT_LE(lossy.concealed, static_cast<std::uint64_t>(lostDatagrams * 6 * 12 / 10 + 20));
}

TEST(JitterBufferTest, sound_arriving_faster_than_it_plays_never_waits_more_than_200_ms)
{
    // A sender whose clock runs 5 % fast: the extra sound is dropped as it builds up, and
    // what waits stays near what a steady sender's does.
    const Played steady = play(datagrams(30, [](int) { return 20; }), 30'000);
    const Played fast = play(datagrams(
                                 30, [](int) { return 20; }, 57),
                             30'000);
    EXPECT_LE(fast.maxBufferedMs, 200);
    const int steadyWait = Played::medianOf(steady.waits, 500);
    EXPECT_LE(Played::medianOf(fast.waits, fast.waits.size() / 3), steadyWait + 80) << "steady " << steadyWait;

    // A stall of 600 ms, then everything at once.
    const Played burst = play(datagrams(20, [](int k) { return k >= 80 && k < 90 ? 20 + (90 - k) * 60 : 20; }), 20'000);
    EXPECT_LE(burst.maxBufferedMs, 200);
    EXPECT_LE(burst.median(burst.delays.size() * 3 / 4), steady.median(500) + 30) << "back down after the burst";
}

} // namespace
} // namespace oskel::test
