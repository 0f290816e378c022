#pragma once
// Mono 16-bit PCM WAV files with the plain 44-byte header: written a batch at a time while a meeting is
// recorded (sizes filled in when finalised), and read back a window at a time, never whole.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"

namespace q::meetings {

// The 44 header bytes for `data_bytes` of samples at `rate`.
std::string wav_header(std::uint32_t rate, std::uint32_t data_bytes);

// A float sample as written: clamped to [-1, 1], times 32767, truncated; NaN gives 0.
std::int16_t to_pcm16(float v);

// What a repaired track holds.
struct WavLength {
    std::uint32_t rate = 0;
    std::uint64_t samples = 0;
    float seconds() const { return rate == 0 ? 0.0f : static_cast<float>(static_cast<double>(samples) / rate); }
};

// A track whose writer died before finalising it (a crash, a kill) says it holds nothing: its two size fields are
// set from the file's length here, after a partial last sample is cut off, so every WAV reader plays it. Only our
// own 44-byte layout is touched; anything else is refused and left as it is. A whole file is not rewritten.
Result<WavLength> repair_wav_sizes(const std::filesystem::path& path);

class WavWriter {
public:
    WavWriter() = default;
    ~WavWriter();  // closes; an unfinalised file still gets its sizes, errors ignored
    WavWriter(WavWriter&& other) noexcept;
    WavWriter& operator=(WavWriter&& other) noexcept;
    WavWriter(const WavWriter&) = delete;
    WavWriter& operator=(const WavWriter&) = delete;

    // Creates (or replaces) the file and writes a header with zero sizes.
    static Result<WavWriter> create(const std::filesystem::path& path, std::uint32_t rate);
    Status write(std::span<const std::int16_t> samples);
    // Fills in the two size fields, flushes and closes.
    Status finalise();
    std::uint64_t samples_written() const { return written_; }

private:
    Status fill_sizes();
    void close_quietly();
    int fd_ = -1;
    std::filesystem::path path_;
    std::uint32_t rate_ = 0;
    std::uint64_t written_ = 0;
};

class WavReader {
public:
    WavReader() = default;
    ~WavReader();
    WavReader(WavReader&& other) noexcept;
    WavReader& operator=(WavReader&& other) noexcept;
    WavReader(const WavReader&) = delete;
    WavReader& operator=(const WavReader&) = delete;

    // Reads the header (RIFF/WAVE, a 16-bit PCM "fmt " chunk, the "data" chunk).
    static Result<WavReader> open(const std::filesystem::path& path);
    std::uint32_t rate() const { return rate_; }
    // Appends up to `count` samples, each divided by 32767; fewer only at the end of the data.
    Status read(std::size_t count, std::vector<float>& out);

private:
    int fd_ = -1;
    std::filesystem::path path_;
    std::uint32_t rate_ = 0;
    std::uint64_t remaining_ = 0;  // bytes of sample data not read yet
    std::vector<std::int16_t> chunk_;
};

}  // namespace q::meetings
