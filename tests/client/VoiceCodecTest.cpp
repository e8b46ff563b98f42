// G.729 through bcg729 and the "audio" datagrams that carry it: sound comes out as it
// went in (after the codec's delay), a lost frame fades instead of falling silent, and a
// datagram's payload is believed only when it is whole.

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <numbers>
#include <random>
#include <vector>

#include "client/media/EchoCanceller.h"
#include "client/media/G729Codec.h"
#include "client/media/VoiceEngine.h"
#include "client/media/VoicePackets.h"
#include "protocol/Datagram.h"

namespace oskel::test {
namespace {

using client::G729Block;
using client::kG729Samples;

// `seconds` of 8000 Hz sound from a function of time.
std::vector<double> signal(double seconds, const std::function<double(double)>& at)
{
    std::vector<double> out(static_cast<std::size_t>(seconds * 8000));
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = at(static_cast<double>(i) / 8000.0);
    return out;
}

std::vector<double> throughCodec(const std::vector<double>& in)
{
    client::G729Encoder encoder;
    client::G729Decoder decoder;
    std::vector<double> out;
    for (std::size_t at = 0; at + kG729Samples <= in.size(); at += kG729Samples) {
        G729Block block{};
        for (std::size_t i = 0; i < kG729Samples; ++i)
            block[i] = static_cast<std::int16_t>(std::lround(in[at + i]));
        const auto frame = encoder.encode(block);
        for (std::int16_t s : decoder.decode(frame))
            out.push_back(s);
    }
    return out;
}

// The best normalised correlation of `out` with `in` over the delays up to `maxLag`
// samples, leaving out the first `settle` samples (the codec or the call settling).
double bestCorrelation(const std::vector<double>& in, const std::vector<double>& out, std::size_t maxLag = 240,
                       std::size_t settle = 800)
{
    double best = 0;
    for (std::size_t lag = 0; lag <= maxLag; ++lag) {
        double xy = 0, xx = 0, yy = 0;
        for (std::size_t i = settle; i + lag < out.size() && i < in.size(); ++i) {
            xy += in[i] * out[i + lag];
            xx += in[i] * in[i];
            yy += out[i + lag] * out[i + lag];
        }
        if (xx > 0 && yy > 0)
            best = std::max(best, xy / std::sqrt(xx * yy));
    }
    return best;
}

double rms(const G729Block& b)
{
    double sum = 0;
    for (std::int16_t s : b)
        sum += static_cast<double>(s) * s;
    return std::sqrt(sum / static_cast<double>(b.size()));
}

TEST(G729CodecTest, a_tone_and_a_speech_like_signal_come_out_as_they_went_in)
{
    using std::numbers::pi;
    struct Case {
        const char* what;
        std::function<double(double)> at;
    };
    const Case cases[] = {
        {"1 kHz tone", [](double t) { return 8000 * std::sin(2 * pi * 1000 * t); }},
        // Three formant-like tones, their loudness moving like syllables.
        {"multi-tone",
         [](double t) {
             const double envelope = 0.55 + 0.45 * std::sin(2 * pi * 4 * t);
             return envelope * (5000 * std::sin(2 * pi * 300 * t) + 3000 * std::sin(2 * pi * 870 * t) +
                                1500 * std::sin(2 * pi * 2300 * t));
         }},
        // A chirp from 200 Hz to 2 kHz over the second.
        {"chirp", [](double t) { return 7000 * std::sin(2 * pi * (200 * t + 900 * t * t)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto in = signal(1.0, c.at);
        const auto out = throughCodec(in);
        ASSERT_EQ(out.size(), in.size());
        EXPECT_GE(bestCorrelation(in, out), 0.8);
    }
    // Silence stays (nearly) silent.
    const auto quiet = throughCodec(signal(0.5, [](double) { return 0.0; }));
    double peak = 0;
    for (double s : quiet)
        peak = std::max(peak, std::abs(s));
    EXPECT_LT(peak, 200);
}

TEST(G729CodecTest, lost_frames_fade_instead_of_falling_silent)
{
    client::G729Encoder encoder;
    client::G729Decoder decoder;
    const auto tone = signal(0.5, [](double t) { return 8000 * std::sin(2 * std::numbers::pi * 440 * t); });
    double heard = 0;
    for (std::size_t at = 0; at + kG729Samples <= tone.size(); at += kG729Samples) {
        G729Block block{};
        for (std::size_t i = 0; i < kG729Samples; ++i)
            block[i] = static_cast<std::int16_t>(std::lround(tone[at + i]));
        heard = rms(decoder.decode(encoder.encode(block)));
    }
    ASSERT_GT(heard, 1000);
    // A whole datagram (60 ms) lost: the first missing frame still sounds, the sound
    // then fades.
    std::vector<double> concealed;
    for (int i = 0; i < 6; ++i)
        concealed.push_back(rms(decoder.conceal()));
    EXPECT_GT(concealed.front(), heard * 0.3);
    EXPECT_LT(concealed.back(), concealed.front());
}

TEST(VoicePacketsTest, six_frames_travel_in_one_datagram_and_only_whole_payloads_are_believed)
{
    std::vector<client::G729Frame> frames(6);
    for (std::size_t f = 0; f < frames.size(); ++f)
        for (std::size_t b = 0; b < client::kG729FrameBytes; ++b)
            frames[f][b] = static_cast<std::uint8_t>(f * 16 + b);
    const auto bytes = client::audioDatagram("{C}", frames);
    EXPECT_EQ(bytes.size(), 119u);
    const auto parsed = protocol::parseDatagram(bytes);
    ASSERT_TRUE(parsed);
    const auto back = client::audioFrames(std::get<protocol::AudioDatagram>(*parsed));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, frames);

    // PayloadLen sits after the header and the 41-byte call id.
    const auto withClaim = [&](std::uint16_t claimed, std::size_t carried) {
        std::vector<std::uint8_t> d(bytes.begin(), bytes.begin() + 16 + 43);
        d[57] = static_cast<std::uint8_t>(claimed & 0xFF);
        d[58] = static_cast<std::uint8_t>(claimed >> 8);
        d.resize(d.size() + carried, 0x55);
        return d;
    };
    struct Case {
        const char* what;
        std::uint16_t claimed;
        std::size_t carried;
        bool believed;
    };
    const Case cases[] = {
        {"3000 bytes, all there", 3000, 3000, true},
        {"more than 3000 claimed", 3010, 3010, false},
        {"less carried than claimed", 60, 50, false},
        {"not whole frames", 55, 55, false},
        {"nothing", 0, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto d = withClaim(c.claimed, c.carried);
        const auto p = protocol::parseDatagram(d);
        const bool believed = p && client::audioFrames(std::get<protocol::AudioDatagram>(*p)).has_value();
        EXPECT_EQ(believed, c.believed);
    }
}

// Two engines back to back over a network of 20 ms that loses `lossShare` of the
// datagrams: what comes out of B's speakers for what went into A's microphone.
std::vector<double> call(const std::vector<double>& in, double lossShare, std::uint64_t* concealed = nullptr)
{
    client::VoiceEngine a("{A}"), b("{A}");
    std::mt19937 random(11);
    std::bernoulli_distribution lost(lossShare);
    std::deque<std::pair<std::int64_t, std::vector<std::uint8_t>>> network;
    std::vector<double> out;
    for (std::size_t at = 0; at + kG729Samples <= in.size(); at += kG729Samples) {
        const auto now = static_cast<std::int64_t>(at / 8);
        G729Block block{};
        for (std::size_t i = 0; i < kG729Samples; ++i)
            block[i] = static_cast<std::int16_t>(std::lround(in[at + i]));
        if (auto d = a.captured(block); d && !lost(random))
            network.emplace_back(now + 20, std::move(*d));
        while (!network.empty() && network.front().first <= now) {
            const auto p = protocol::parseDatagram(network.front().second);
            EXPECT_TRUE(p && b.received(std::get<protocol::AudioDatagram>(*p), now));
            network.pop_front();
        }
        for (std::int16_t s : b.playback(now))
            out.push_back(s);
    }
    if (concealed)
        *concealed = b.jitterBuffer().concealed();
    return out;
}

TEST(VoiceEngineTest, sound_goes_from_one_microphone_to_the_other_speakers_and_loss_leaves_no_silence)
{
    const auto tone = signal(2.0, [](double t) { return 8000 * std::sin(2 * std::numbers::pi * 1000 * t); });
    // Delays up to 200 ms, from 300 ms on.
    EXPECT_GE(bestCorrelation(tone, call(tone, 0), 1600, 2400), 0.8);

    // 10 % of the datagrams lost: concealed, never more than 60 ms of silence.
    std::uint64_t concealed = 0;
    const auto lossy =
        call(signal(5.0, [](double t) { return 8000 * std::sin(2 * std::numbers::pi * 440 * t); }), 0.1, &concealed);
    EXPECT_GT(concealed, 0u);
    std::size_t quiet = 0, longest = 0;
    for (std::size_t i = 4000; i < lossy.size(); ++i) {
        quiet = std::abs(lossy[i]) < 100 ? quiet + 1 : 0;
        longest = std::max(longest, quiet);
    }
    EXPECT_LE(longest, 480u) << "samples of silence";

    // Muted, the datagrams still go every 60 ms, carrying silence.
    client::VoiceEngine a("{A}");
    a.setMuted(true);
    int datagrams = 0;
    double peak = 0;
    client::G729Decoder decoder;
    for (int i = 0; i < 60; ++i) {
        G729Block loud{};
        for (std::size_t j = 0; j < loud.size(); ++j)
            loud[j] =
                static_cast<std::int16_t>(8000 * std::sin(2 * std::numbers::pi * 500 * static_cast<double>(j) / 8000));
        if (const auto d = a.captured(loud)) {
            ++datagrams;
            const auto p = protocol::parseDatagram(*d);
            ASSERT_TRUE(p);
            const auto frames = client::audioFrames(std::get<protocol::AudioDatagram>(*p));
            ASSERT_TRUE(frames);
            for (const auto& f : *frames)
                for (std::int16_t s : decoder.decode(f))
                    peak = std::max(peak, std::abs(static_cast<double>(s)));
        }
    }
    EXPECT_EQ(datagrams, 10);
    EXPECT_LT(peak, 200);
}

TEST(EchoCancellerTest, the_far_side_looped_back_into_the_microphone_returns_at_least_20_dB_weaker)
{
    // The far side's voice (a noisy, speech-like signal) plays in a room that sends it back
    // into the microphone 24 ms later at half its level, with a weaker reflection after
    // 60 ms; the near side says nothing.
    std::mt19937 random(5);
    std::normal_distribution<double> noise(0, 1);
    const auto far = signal(8.0, [&](double t) {
        const double envelope = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 3 * t);
        return envelope * (3000 * std::sin(2 * std::numbers::pi * 350 * t) + 1500 * noise(random));
    });
    std::vector<double> mic(far.size());
    for (std::size_t i = 0; i < far.size(); ++i)
        mic[i] = (i >= 192 ? 0.5 * far[i - 192] : 0) + (i >= 480 ? 0.2 * far[i - 480] : 0);

    client::EchoCanceller canceller;
    double micPower = 0, outPower = 0;
    for (std::size_t at = 0; at + kG729Samples <= far.size(); at += kG729Samples) {
        G729Block played{}, captured{};
        for (std::size_t i = 0; i < kG729Samples; ++i) {
            played[i] = static_cast<std::int16_t>(std::lround(far[at + i]));
            captured[i] = static_cast<std::int16_t>(std::lround(mic[at + i]));
        }
        const G729Block out = canceller.process(captured, played);
        if (at < 4 * 8000)
            continue; // converging
        for (std::size_t i = 0; i < kG729Samples; ++i) {
            micPower += static_cast<double>(captured[i]) * captured[i];
            outPower += static_cast<double>(out[i]) * out[i];
        }
    }
    ASSERT_GT(micPower, 0);
    const double db = 10 * std::log10(micPower / std::max(outPower, 1.0));
    EXPECT_GE(db, 20) << db << " dB";

    // Then the far side falls silent and the near side speaks (syllables of a few
    // tones): that goes through.
    double nearIn = 0, nearOut = 0;
    for (int n = 0; n < 200; ++n) {
        G729Block captured{};
        for (std::size_t i = 0; i < kG729Samples; ++i) {
            const double t = static_cast<double>(n * 80 + static_cast<int>(i)) / 8000;
            const double syllable = std::max(0.0, std::sin(2 * std::numbers::pi * 3 * t));
            captured[i] = static_cast<std::int16_t>(std::lround(
                syllable *
                (3000 * std::sin(2 * std::numbers::pi * (250 + 60 * std::sin(2 * std::numbers::pi * t)) * t) +
                 1500 * std::sin(2 * std::numbers::pi * 1200 * t))));
        }
        const G729Block out = canceller.process(captured, G729Block{});
        if (n < 50)
            continue;
        for (std::size_t i = 0; i < kG729Samples; ++i) {
            nearIn += static_cast<double>(captured[i]) * captured[i];
            nearOut += static_cast<double>(out[i]) * out[i];
        }
    }
    EXPECT_GE(nearOut, nearIn / 4) << "the near side's voice is cut";
}

} // namespace
} // namespace oskel::test
