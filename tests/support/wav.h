#pragma once
// 16-bit PCM WAV files for tests (the generated speech and tone inputs, recordings written for inspection).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace q::testing {

struct Wav {
  int rate = 0;
  int channels = 0;
  std::vector<std::int16_t> samples;  // interleaved
};

// Reads a 16-bit PCM WAV (plain or WAVE_FORMAT_EXTENSIBLE). A data chunk that claims more bytes than the
// file holds (as streaming writers leave it) is read up to the end of the file. nullopt on anything else.
std::optional<Wav> read_wav(const std::string& path);

// Writes a canonical 44-byte-header WAV. false if the file could not be written.
bool write_wav(const std::string& path, const Wav& wav);

// The channels averaged into one, scaled to [-1, 1).
std::vector<float> mono_float(const Wav& wav);

double rms(std::span<const float> samples);

}  // namespace q::testing
