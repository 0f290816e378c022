/*
 * Loads a whole file into memory, walks its RIFF chunks up to the sample data and turns the
 * samples into floats, which mono can then average into one channel. Header fields are copied byte
 * for byte into integers, so the host has to be little-endian. A file that cannot be opened reads
 * as empty and fails the first size check.
 */
#pragma once
// Test helper: reads the generated 16-bit PCM WAV fixtures.
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace q::dictation::testing {

struct Wav {
    std::uint32_t rate = 0;
    std::uint16_t channels = 0;
    std::vector<float> interleaved;  // value / 32768
    std::size_t frames() const { return channels ? interleaved.size() / channels : 0; }
};

inline std::optional<Wav> read_wav(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<char> b((std::istreambuf_iterator<char>(in)), {});
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
        return std::nullopt;
    Wav w;
    std::uint16_t bits = 0;
    for (std::size_t p = 12; p + 8 <= b.size();) {
        std::uint32_t n = 0;
        std::memcpy(&n, b.data() + p + 4, 4);
        const char* body = b.data() + p + 8;
        if (std::memcmp(b.data() + p, "fmt ", 4) == 0 && n >= 16) {
            std::memcpy(&w.channels, body + 2, 2);
            std::memcpy(&w.rate, body + 4, 4);
            std::memcpy(&bits, body + 14, 2);
        } else if (std::memcmp(b.data() + p, "data", 4) == 0) {
            // bits is still 0 if no format chunk came first, so that order is rejected along with
            // other sample sizes.
            if (bits != 16) return std::nullopt;
            // A declared length beyond the end of the file is cut to the bytes present.
            const std::size_t len = std::min<std::size_t>(n, b.size() - (p + 8)) / 2;
            w.interleaved.resize(len);
            for (std::size_t i = 0; i < len; ++i) {
                std::int16_t s;
                std::memcpy(&s, body + 2 * i, 2);
                w.interleaved[i] = static_cast<float>(s) / 32768.0f;
            }
            return w;
        }
        // RIFF pads odd chunks to an even length: a 5-byte body advances p by 8 + 5 + 1 = 14.
        p += 8 + n + (n & 1);
    }
    return std::nullopt;
}

// Mono by averaging the channels of each frame.
inline std::vector<float> mono(const Wav& w) {
    std::vector<float> out(w.frames());
    for (std::size_t f = 0; f < out.size(); ++f) {
        float sum = 0.0f;
        for (std::uint16_t c = 0; c < w.channels; ++c) sum += w.interleaved[f * w.channels + c];
        out[f] = sum / static_cast<float>(w.channels);
    }
    return out;
}

}  // namespace q::dictation::testing
