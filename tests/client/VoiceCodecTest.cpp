// G.729 through bcg729 and the "audio" datagrams that carry it: sound comes out as it
// went in (after the codec's delay), a lost frame fades instead of falling silent, and a
// datagram's payload is believed only when it is whole.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "client/media/G729Codec.h"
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

// The best normalised correlation of `out` with `in` over the delays up to 30 ms,
// leaving out the first 100 ms while the codec settles.
double bestCorrelation(const std::vector<double>& in, const std::vector<double>& out)
{
    double best = 0;
    for (std::size_t lag = 0; lag <= 240; ++lag) {
        double xy = 0, xx = 0, yy = 0;
        for (std::size_t i = 800; i + lag < out.size() && i < in.size(); ++i) {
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

} // namespace
} // namespace oskel::test
