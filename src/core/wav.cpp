/*
 * Builds the WAV header field by field and converts samples, writing each number lowest byte first
 * by shifting, so the result is the same on any machine.
 */
#include "core/wav.h"

#include <algorithm>
#include <cmath>

namespace q::wav {

namespace {

void put_u32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put_u16(std::string& s, std::uint16_t v) {
    s.push_back(static_cast<char>(v & 0xff));
    s.push_back(static_cast<char>(v >> 8));
}

}  // namespace

std::string pcm16_mono_header(std::uint32_t rate, std::uint32_t riff_size, std::uint32_t data_bytes) {
    std::string h;
    h.reserve(44);
    h += "RIFF";
    put_u32(h, riff_size);
    h += "WAVEfmt ";
    put_u32(h, 16);
    put_u16(h, 1);  // PCM
    put_u16(h, 1);  // mono
    put_u32(h, rate);
    // Bytes per second, at two bytes a sample: 16000 gives 32000.
    put_u32(h, rate * 2);
    put_u16(h, 2);
    put_u16(h, 16);
    h += "data";
    put_u32(h, data_bytes);
    return h;
}

std::int16_t to_pcm16(float v) {
    // Clamping lets NaN through, and converting NaN to an integer is undefined.
    if (std::isnan(v)) return 0;
    // 0.5 gives 16383.5 and is cut to 16383; -1 gives -32767, so -32768 is never produced.
    const float c = std::clamp(std::clamp(v, -1.0f, 1.0f) * 32767.0f, -32768.0f, 32767.0f);
    return static_cast<std::int16_t>(c);
}

}  // namespace q::wav
