#pragma once
// The two pieces every mono 16-bit PCM WAV file we write shares: the plain 44-byte header and the sample
// conversion.
#include <cstdint>
#include <string>

namespace q::wav {

// `riff_size` is what the RIFF chunk's size field says (36 plus the data for a finished file; a file still being
// written may say 0), `data_bytes` the data chunk's size.
std::string pcm16_mono_header(std::uint32_t rate, std::uint32_t riff_size, std::uint32_t data_bytes);

// A float sample as written: clamped to [-1, 1], times 32767, truncated; NaN gives 0.
std::int16_t to_pcm16(float v);

}  // namespace q::wav
