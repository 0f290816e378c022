/*
 * Turns WAV bytes into interleaved samples and back, and reduces samples to mono floats and a
 * level. The reader walks the chunks in file order, takes the format from "fmt " and returns at
 * the first "data" chunk, so the format has to come first. Numbers pass through little-endian
 * helpers byte by byte, which makes the result independent of the host's byte order.
 */
#include "support/wav.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

namespace q::testing {
namespace {

// Each byte is widened before its shift, since a top byte of 0x80 or more would not fit a signed
// int. The bytes 44 AC 00 00 give 44100.
std::uint32_t u32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint16_t u16(const unsigned char* p) { return std::uint16_t(p[0] | p[1] << 8); }

void put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(char((v >> (8 * i)) & 0xff));
}
void put16(std::string& s, std::uint16_t v) {
  s.push_back(char(v & 0xff));
  s.push_back(char(v >> 8));
}

constexpr std::uint16_t kPcm = 1;
constexpr std::uint16_t kExtensible = 0xfffe;

}  // namespace

std::optional<Wav> read_wav(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return std::nullopt;
  const std::vector<unsigned char> b((std::istreambuf_iterator<char>(f)), {});
  if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
    return std::nullopt;
  Wav wav;
  bool have_fmt = false;
  for (std::size_t p = 12; p + 8 <= b.size();) {
    const std::uint32_t n = u32(b.data() + p + 4);
    const unsigned char* body = b.data() + p + 8;
    // The loop condition guarantees the 8-byte chunk header is present, so this subtraction cannot
    // wrap.
    const std::size_t avail = b.size() - (p + 8);
    if (std::memcmp(b.data() + p, "fmt ", 4) == 0) {
      if (n < 16 || avail < 16) return std::nullopt;
      const std::uint16_t tag = u16(body);
      const std::uint16_t bits = u16(body + 14);
      if ((tag != kPcm && tag != kExtensible) || bits != 16) return std::nullopt;
      wav.channels = u16(body + 2);
      wav.rate = int(u32(body + 4));
      if (wav.channels == 0 || wav.rate == 0) return std::nullopt;
      have_fmt = true;
    } else if (std::memcmp(b.data() + p, "data", 4) == 0) {
      if (!have_fmt) return std::nullopt;
      // Rounds down to whole samples, then the resize below drops an incomplete frame: 7 bytes of
      // stereo give 3 samples, of which 2 stay.
      const std::size_t bytes = std::min<std::size_t>(n, avail) / 2 * 2;
      wav.samples.resize(bytes / 2);
      for (std::size_t i = 0; i < wav.samples.size(); ++i) wav.samples[i] = std::int16_t(u16(body + 2 * i));
      wav.samples.resize(wav.samples.size() / std::size_t(wav.channels) * std::size_t(wav.channels));
      return wav;
    }
    // Only chunks other than "data" get here, so an overlong size ends the search instead of
    // moving past the end.
    if (n > avail) return std::nullopt;
    // Chunks are padded to an even length that their size leaves out: a size of 3 advances 8 + 3 +
    // 1 = 12 bytes.
    p += 8 + std::size_t(n) + (n & 1);
  }
  return std::nullopt;
}

bool write_wav(const std::string& path, const Wav& wav) {
  if (wav.channels <= 0 || wav.rate <= 0) return false;
  const auto data_bytes = std::uint32_t(wav.samples.size() * 2);
  std::string h;
  h += "RIFF";
  // The RIFF size leaves out its own first 8 bytes: 4 for "WAVE", 24 for the format chunk and 8
  // for the data header make 36.
  put32(h, 36 + data_bytes);
  h += "WAVEfmt ";
  put32(h, 16);
  put16(h, kPcm);
  put16(h, std::uint16_t(wav.channels));
  put32(h, std::uint32_t(wav.rate));
  put32(h, std::uint32_t(wav.rate * wav.channels * 2));
  put16(h, std::uint16_t(wav.channels * 2));
  put16(h, 16);
  h += "data";
  put32(h, data_bytes);
  for (const std::int16_t s : wav.samples) put16(h, std::uint16_t(s));
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(h.data(), std::streamsize(h.size()));
  // Closing flushes what is still buffered, so a late write error shows in the returned state.
  f.close();
  return bool(f);
}

std::vector<float> mono_float(const Wav& wav) {
  std::vector<float> out;
  if (wav.channels <= 0) return out;
  const auto ch = std::size_t(wav.channels);
  out.reserve(wav.samples.size() / ch);
  // Stops before an incomplete last frame, so no read passes the end.
  for (std::size_t i = 0; i + ch <= wav.samples.size(); i += ch) {
    float sum = 0;
    for (std::size_t c = 0; c < ch; ++c) sum += float(wav.samples[i + c]) / 32768.0f;
    out.push_back(sum / float(ch));
  }
  return out;
}

double rms(std::span<const float> samples) {
  if (samples.empty()) return 0.0;
  double sum = 0;
  for (const float s : samples) sum += double(s) * double(s);
  return std::sqrt(sum / double(samples.size()));
}

}  // namespace q::testing
