// oskel-voice-cost [SECONDS]: the processor time of one call's sound without devices:
// two VoiceEngines back to back, each capturing (encoding) and playing (jitter buffer,
// decoding) a speech-like signal for SECONDS of sound (30 by default), as fast as the
// machine runs them. Prints the thread's CPU time per second of call, as a share of one
// core, and per frame.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <numbers>

#include "client/media/VoiceEngine.h"

namespace {

double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char** argv)
{
    using namespace oskel::client;
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
    VoiceEngine a("{A}"), b("{B}");
    const int blocks = seconds * 100;
    const double start = threadCpuSeconds();
    for (int n = 0; n < blocks; ++n) {
        const std::int64_t now = n * 10;
        G729Block block{};
        for (std::size_t i = 0; i < block.size(); ++i) {
            const double t = static_cast<double>(n * 80 + static_cast<int>(i)) / 8000.0;
            const double envelope = 0.55 + 0.45 * std::sin(2 * std::numbers::pi * 4 * t);
            block[i] = static_cast<std::int16_t>(envelope * (5000 * std::sin(2 * std::numbers::pi * 300 * t) +
                                                             3000 * std::sin(2 * std::numbers::pi * 870 * t)));
        }
        // Both directions: each side captures and plays.
        for (auto [from, to] : {std::pair{&a, &b}, std::pair{&b, &a}}) {
            if (const auto d = from->captured(block)) {
                const auto p = oskel::protocol::parseDatagram(*d);
                if (p)
                    to->received(std::get<oskel::protocol::AudioDatagram>(*p), now);
            }
            (void)to->playback(now);
        }
    }
    const double cpu = threadCpuSeconds() - start;
    std::printf("one call, both directions, %d s of sound: %.3f s of CPU = %.2f %% of one core; %.1f us per "
                "frame (encode + decode, each side)\n",
                seconds, cpu, 100.0 * cpu / seconds, 1e6 * cpu / (2.0 * blocks));
    return 0;
}
