/*
 * Writes, repairs and reads the 16-bit PCM tracks of a meeting. WavWriter starts a file with both
 * sizes at 0, appends samples and fills the sizes in when it is finalised or destroyed. If the
 * process dies before that, the zeros stay: repair_wav_sizes then derives the sizes from the file
 * length, and WavReader reads such a file to its end. Reader and writer each own one descriptor,
 * with -1 meaning closed, and hand it over when moved.
 */
#include "meetings/wav.h"

#include "core/wav.h"

#include <cerrno>
#include <cmath>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <limits>
#include <utility>

namespace q::meetings {

namespace {

// Built byte by byte, so neither the alignment of p nor the machine's byte order matters.
std::uint32_t get_u32(const unsigned char* p) {
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
std::uint16_t get_u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

std::string system_failure(const std::string& what, const std::filesystem::path& path, int err) {
    return what + " " + path.string() + ": " + std::strerror(err);
}

// With at >= 0 this writes at that offset and leaves the file position alone; with -1 it appends
// at the position. Partial writes continue where they stopped, and interrupted ones are retried.
bool write_all_at(int fd, const void* data, std::size_t n, off_t at) {
    const auto* p = static_cast<const char*>(data);
    while (n > 0) {
        ssize_t w = at >= 0 ? ::pwrite(fd, p, n, at) : ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        n -= static_cast<std::size_t>(w);
        if (at >= 0) at += w;
    }
    return true;
}

// Reads exactly n bytes; false on an error or a short file (errno 0 then).
bool read_exact(int fd, void* data, std::size_t n) {
    auto* p = static_cast<char*>(data);
    while (n > 0) {
        ssize_t r = ::read(fd, p, n);
        if (r < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (r == 0) {
            errno = 0;
            return false;
        }
        p += r;
        n -= static_cast<std::size_t>(r);
    }
    return true;
}

}  // namespace

// For 4 data bytes the RIFF size is 40. For none it is 0 instead of 36, so both fields are 0 and
// mark a track that is not finished.
std::string wav_header(std::uint32_t rate, std::uint32_t data_bytes) {
    return wav::pcm16_mono_header(rate, data_bytes == 0 ? 0 : 36 + data_bytes, data_bytes);
}

std::int16_t to_pcm16(float v) { return wav::to_pcm16(v); }

// Accepts only the exact 44-byte layout checked below, and changes nothing in a file before that
// check passes. A second run on a repaired file finds matching sizes and writes nothing.
Result<WavLength> repair_wav_sizes(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return fail(system_failure("could not open", path, errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    unsigned char h[44];
    if (!read_exact(fd, h, sizeof h)) return fail(path.string() + " has no complete header");
    const std::uint32_t rate = get_u32(h + 24);
    // The layout the recorder writes, whatever its two sizes say: 16-bit mono PCM, the data chunk right after.
    if (std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVEfmt ", 8) != 0 || get_u32(h + 16) != 16 ||
        get_u16(h + 20) != 1 || get_u16(h + 22) != 1 || get_u16(h + 34) != 16 || std::memcmp(h + 36, "data", 4) != 0 ||
        rate == 0 || rate > 384'000)
        return fail(path.string() + " is not a meeting track");
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(system_failure("could not read", path, errno));
    // Can't wrap below zero: read_exact has already got 44 bytes from this file.
    std::uint64_t data = static_cast<std::uint64_t>(st.st_size) - 44;
    // An odd length means the last sample was cut in half. A file of 1,984,045 bytes has 1,984,001
    // of data and is shortened to 1,984,044.
    if (data % 2 != 0) {
        data -= 1;
        if (::ftruncate(fd, static_cast<off_t>(44 + data)) != 0)
            return fail(system_failure("could not shorten", path, errno));
    }
    // The recorder stops at four hours of 48 kHz, far below what the size fields hold.
    const auto bytes = static_cast<std::uint32_t>(std::min<std::uint64_t>(data, std::numeric_limits<std::uint32_t>::max() - 37));
    if (get_u32(h + 4) != 36 + bytes || get_u32(h + 40) != bytes) {
        const std::string header = wav::pcm16_mono_header(rate, 36 + bytes, bytes);
        if (!write_all_at(fd, header.data(), header.size(), 0) || ::fsync(fd) != 0)
            return fail(system_failure("could not write", path, errno));
    }
    return WavLength{rate, bytes / 2u};
}

WavWriter::~WavWriter() { close_quietly(); }

WavWriter::WavWriter(WavWriter&& other) noexcept { *this = std::move(other); }

// Finishes the file this writer already holds before taking the other's. Setting the source to -1
// keeps its destructor from closing the descriptor a second time.
WavWriter& WavWriter::operator=(WavWriter&& other) noexcept {
    if (this != &other) {
        close_quietly();
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        rate_ = other.rate_;
        written_ = other.written_;
    }
    return *this;
}

// Replaces an existing file at this path. On a failed header write the local writer's destructor
// closes the descriptor.
Result<WavWriter> WavWriter::create(const std::filesystem::path& path, std::uint32_t rate) {
    WavWriter w;
    w.fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (w.fd_ < 0) return fail(system_failure("could not create", path, errno));
    w.path_ = path;
    w.rate_ = rate;
    const std::string header = wav_header(rate, 0);
    if (!write_all_at(w.fd_, header.data(), header.size(), -1))
        return fail(system_failure("could not write", path, errno));
    return w;
}

Status WavWriter::write(std::span<const std::int16_t> samples) {
    if (fd_ < 0) return fail("the file is closed");
    if (samples.empty()) return {};
    // Samples are little-endian on every machine this builds for.
    if (!write_all_at(fd_, samples.data(), samples.size_bytes(), -1))
        return fail(system_failure("could not write", path_, errno));
    // Counted only once the whole block is out, so samples of a failed write are not included in
    // the sizes.
    written_ += samples.size();
    return {};
}

// Rewrites the header at offset 0 without moving the file position. 48,000 samples give 96,000
// data bytes and a RIFF size of 96,036.
Status WavWriter::fill_sizes() {
    const std::uint64_t bytes = written_ * 2;
    // The recorder asks for 48 kHz at most and stops at four hours, far below this.
    const auto data = static_cast<std::uint32_t>(std::min<std::uint64_t>(bytes, std::numeric_limits<std::uint32_t>::max() - 36));
    const std::string header = wav::pcm16_mono_header(rate_, 36 + data, data);
    if (!write_all_at(fd_, header.data(), header.size(), 0))
        return fail(system_failure("could not write", path_, errno));
    return {};
}

// The sizes go in before fsync so that they reach the disk with the samples. The descriptor is
// closed and set to -1 even after an error, so a second call fails and the destructor does
// nothing; the first error is the one reported.
Status WavWriter::finalise() {
    if (fd_ < 0) return fail("the file is closed");
    Status sized = fill_sizes();
    int err = 0;
    if (sized && ::fsync(fd_) != 0) err = errno;
    if (::close(fd_) != 0 && err == 0) err = errno;
    fd_ = -1;
    if (!sized) return sized;
    if (err != 0) return fail(system_failure("could not write", path_, err));
    return {};
}

// Serves the destructor and move assignment, which can't report an error: the sizes are filled in,
// but without an fsync.
void WavWriter::close_quietly() {
    if (fd_ < 0) return;
    (void)fill_sizes();
    ::close(fd_);
    fd_ = -1;
}

WavReader::~WavReader() {
    if (fd_ >= 0) ::close(fd_);
}

WavReader::WavReader(WavReader&& other) noexcept { *this = std::move(other); }

WavReader& WavReader::operator=(WavReader&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        path_ = std::move(other.path_);
        rate_ = other.rate_;
        remaining_ = other.remaining_;
    }
    return *this;
}

Result<WavReader> WavReader::open(const std::filesystem::path& path) {
    WavReader r;
    r.path_ = path;
    r.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (r.fd_ < 0) return fail(system_failure("could not open", path, errno));
    unsigned char riff[12];
    if (!read_exact(r.fd_, riff, 12) || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
        return fail(path.string() + " is not a WAV file");
    bool have_format = false;
    for (;;) {
        unsigned char chunk[8];
        // Seeking past the end succeeds, so a chunk that claims more than the file holds ends up
        // here on the next round.
        if (!read_exact(r.fd_, chunk, 8)) return fail(path.string() + " has no sound data");
        const std::uint32_t size = get_u32(chunk + 4);
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            // The upper limit protects the 64-byte buffer, padding included: a size of 63 is read
            // as 64, since chunks are padded to even lengths.
            if (size < 16 || size > 64) return fail(path.string() + " has a damaged format chunk");
            unsigned char fmt[64];
            if (!read_exact(r.fd_, fmt, size + (size & 1))) return fail(path.string() + " is cut short");
            if (get_u16(fmt) != 1 || get_u16(fmt + 14) != 16)
                return fail(path.string() + " is not 16-bit PCM");
            r.rate_ = get_u32(fmt + 4);
            have_format = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (!have_format) return fail(path.string() + " has no format chunk");
            struct stat st {};
            const off_t at = ::lseek(r.fd_, 0, SEEK_CUR);
            // A file whose sizes were never filled in (a recorder that died) is read to its end.
            const std::uint64_t rest = ::fstat(r.fd_, &st) == 0 && at >= 0 && st.st_size > at
                                           ? static_cast<std::uint64_t>(st.st_size - at)
                                           : 0;
            // Never more than the file holds, whatever the header claims. A size of 0 with 1,001
            // bytes left gives 1,001 here and 1,000 after the next line.
            r.remaining_ = size == 0 ? rest : std::min<std::uint64_t>(size, rest);
            r.remaining_ -= r.remaining_ % 2;
            return r;
        } else if (::lseek(r.fd_, static_cast<off_t>(size + (size & 1)), SEEK_CUR) < 0) {
            return fail(system_failure("could not read", path, errno));
        }
    }
}

// Appends at most count samples to out; once the data is used up it succeeds and adds nothing,
// which is how a caller sees the end. On an error out and remaining_ stay unchanged, though the
// file position may have moved.
Status WavReader::read(std::size_t count, std::vector<float>& out) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, remaining_ / 2));
    chunk_.resize(n);
    std::size_t done = 0;
    while (done < n) {
        ssize_t got = ::read(fd_, reinterpret_cast<char*>(chunk_.data()) + done * 2, (n - done) * 2);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(system_failure("could not read", path_, errno));
        }
        if (got == 0) return fail(path_.string() + " ended early");
        // For 5 bytes, done grows by 2 and the fifth byte is already in place as the low half of
        // the third sample; the code below reads its high half.
        done += static_cast<std::size_t>(got) / 2;
        if (got % 2) {  // an odd byte count: finish the sample
            char rest;
            if (!read_exact(fd_, &rest, 1)) return fail(path_.string() + " ended early");
            reinterpret_cast<char*>(chunk_.data())[done * 2 + 1] = rest;
            ++done;
        }
    }
    remaining_ -= n * 2;
    out.reserve(out.size() + n);
    // 32767 becomes exactly 1.0, while -32768 lands just below -1.0.
    for (std::int16_t s : chunk_) out.push_back(static_cast<float>(s) / 32767.0f);
    return {};
}

}  // namespace q::meetings
