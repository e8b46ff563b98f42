// oskel-make-sounds FOLDER: writes the client's sounds (short chimes, 16-bit PCM mono
// WAV) into FOLDER: Sent.wav for a message that wants attention, Online.wav and
// Offline.wav for people signing in and out, Call.wav for a caller waiting and
// Receive.wav for an invitation ringing. Run by the build.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 22050;

struct Note {
    double hz;
    double start; // seconds
    double length;
};

void put16(std::ofstream& out, std::uint16_t v)
{
    out.put(static_cast<char>(v & 0xFF)).put(static_cast<char>(v >> 8));
}
void put32(std::ofstream& out, std::uint32_t v)
{
    put16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    put16(out, static_cast<std::uint16_t>(v >> 16));
}

bool write(const std::string& path, const std::vector<Note>& notes, double seconds)
{
    std::vector<double> mix(static_cast<std::size_t>(seconds * kRate), 0.0);
    for (const Note& n : notes)
        for (std::size_t i = 0; i < mix.size(); ++i) {
            const double t = static_cast<double>(i) / kRate - n.start;
            if (t < 0 || t > n.length)
                continue;
            // A soft bell: a quick attack, an exponential decay, one overtone.
            const double envelope = std::min(1.0, t / 0.005) * std::exp(-5.0 * t / n.length);
            mix[i] += envelope * (std::sin(2 * M_PI * n.hz * t) + 0.3 * std::sin(4 * M_PI * n.hz * t));
        }
    std::ofstream out(path, std::ios::binary);
    const auto bytes = static_cast<std::uint32_t>(mix.size() * 2);
    out.write("RIFF", 4);
    put32(out, 36 + bytes);
    out.write("WAVEfmt ", 8);
    put32(out, 16);
    put16(out, 1); // PCM
    put16(out, 1); // mono
    put32(out, kRate);
    put32(out, kRate * 2);
    put16(out, 2);
    put16(out, 16);
    out.write("data", 4);
    put32(out, bytes);
    for (double v : mix)
        put16(out, static_cast<std::uint16_t>(
                       static_cast<std::int16_t>(std::lround(std::clamp(v * 0.35, -1.0, 1.0) * 32767))));
    return static_cast<bool>(out);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: oskel-make-sounds FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    const bool ok = write(folder + "/Sent.wav", {{880, 0, 0.35}, {1318.5, 0.09, 0.45}}, 0.6) &&
                    write(folder + "/Online.wav", {{659.3, 0, 0.3}, {987.8, 0.1, 0.4}}, 0.55) &&
                    write(folder + "/Offline.wav", {{987.8, 0, 0.3}, {659.3, 0.1, 0.4}}, 0.55) &&
                    // A caller hears a soft double beep; an invitee a brighter three-note ring.
                    write(folder + "/Call.wav", {{440, 0, 0.4}, {440, 0.5, 0.4}}, 1.0) &&
                    write(folder + "/Receive.wav", {{784, 0, 0.25}, {988, 0.18, 0.25}, {1175, 0.36, 0.4}}, 0.9);
    return ok ? 0 : 1;
}
