/*
 * Turns a finished dictation into one JSON line and, while learning is on, a 16 kHz WAV clip, and
 * reads such clips back as floats. log_dictation drives the rest: it reads the switches, resamples
 * and writes the clip, appends the line, then runs the installed refresh. A single timestamp names
 * both the clip and the line's id, which ties the two together. The refresh callback is the only
 * state kept here, behind a mutex; everything else lives in the data folder.
 */
#include "learning/store.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>

#include "core/files.h"
#include "core/json.h"
#include "core/log.h"
#include "core/wav.h"
#include "dictation/recognition.h"
#include "settings/store.h"

namespace q::learning {
namespace fs = std::filesystem;
namespace {

// Used both as the resampling target and in the WAV header, so the samples and the rate declared
// for them agree.
constexpr std::uint32_t kClipRate = 16'000;

struct RefreshSlot {
    std::mutex mu;
    std::function<void()> refresh;
};
// A function-local static is built on first use, and its initialisation is thread-safe, so callers
// need no set-up order.
RefreshSlot& refresh_slot() {
    static RefreshSlot s;
    return s;
}

// Low byte first, as WAV requires, whatever the host's byte order: 0x1234 becomes 34 12.
void put_u16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
}
std::uint16_t get_u16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
// Each byte is widened before its shift; a plain int shifted by 24 would run into the sign bit for
// a top byte of 0x80 or more.
std::uint32_t get_u32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

Status write_all(std::FILE* f, const void* data, std::size_t n) {
    if (n && std::fwrite(data, 1, n, f) != n) return fail(std::strerror(errno));
    return {};
}

}  // namespace

std::optional<fs::path> learning_dir() {
    auto data = settings::data_dir();
    if (!data) return std::nullopt;
    fs::path dir = *data / "learning";
    if (!files::ensure_dir(dir)) return std::nullopt;
    return dir;
}

Status append_json_line(const fs::path& path, std::string_view text) {
    return files::append_line(path, text);
}

std::uint64_t now_unix_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string dictation_line(std::uint64_t ts, const std::optional<std::string>& app, std::string_view raw,
                           std::string_view formatted, std::string_view pasted, float seconds,
                           bool with_audio) {
    const std::string id = std::to_string(ts);
    json::Value line = json::Value::object();
    line["kind"] = "dictation";
    line["id"] = id;
    line["ts"] = ts;
    line["app"] = app ? json::Value(*app) : json::Value(nullptr);
    line["raw"] = std::string(raw);
    line["formatted"] = std::string(formatted);
    line["pasted"] = std::string(pasted);
    // JSON has no infinity or NaN, so those become null. Finite values are written as the float's
    // exact double: 1.3f gives 1.2999999523162842.
    line["seconds"] = std::isfinite(seconds) ? json::float32_widened_value(seconds) : json::Value(nullptr);
    line["audio"] = with_audio ? json::Value(id + ".wav") : json::Value(nullptr);
    return json::write_compact(line);
}

std::int16_t clip_sample(float v) { return wav::to_pcm16(v); }

Status write_clip(const fs::path& path, std::span<const float> samples16k) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return fail(q::format("cannot create {}: {}", path.filename().string(), std::strerror(errno)));
    // Two bytes per sample, and the RIFF size adds the 36 header bytes after its own field: 48000
    // samples give 96000 and 96036, in a file of 96044 bytes.
    const std::uint32_t data_bytes = static_cast<std::uint32_t>(samples16k.size() * 2);
    const std::string header = wav::pcm16_mono_header(kClipRate, 36 + data_bytes, data_bytes);
    Status ok = write_all(f, header.data(), header.size());
    std::string body;
    body.reserve(samples16k.size() * 2);
    for (float s : samples16k) put_u16(body, static_cast<std::uint16_t>(clip_sample(s)));
    if (ok) ok = write_all(f, body.data(), body.size());
    // Buffered data may only fail to reach the disk here or in fclose, so both results count. The
    // file is closed even after an earlier failure, and the first error is the one returned.
    if (ok && std::fflush(f) != 0) ok = fail(std::strerror(errno));
    if (std::fclose(f) != 0 && ok) ok = fail(std::strerror(errno));
    return ok;
}

std::optional<std::vector<float>> load_wav_samples(const fs::path& path) {
    auto bytes = files::read_all(path);
    if (!bytes || bytes->size() < 12) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes->data());
    const std::size_t n = bytes->size();
    if (std::memcmp(p, "RIFF", 4) != 0 || std::memcmp(p + 8, "WAVE", 4) != 0) return std::nullopt;
    std::optional<std::uint16_t> format, bits;
    std::vector<float> out;
    std::size_t at = 12;
    while (at + 8 <= n) {
        const std::uint32_t size = get_u32(p + at + 4);
        const std::size_t body = at + 8;
        // A chunk that claims more than the file holds is cut at the end of the file, so a
        // truncated clip still gives the samples it has.
        const std::size_t end = std::min<std::size_t>(n, body + size);
        if (std::memcmp(p + at, "fmt ", 4) == 0 && end - body >= 16) {
            format = get_u16(p + body);
            bits = get_u16(p + body + 14);
        } else if (std::memcmp(p + at, "data", 4) == 0) {
            // Only 16-bit PCM samples can be read; any other layout gives none.
            if (format != 1 || bits != 16) return std::nullopt;
            // An odd last byte is left out, and samples of a further data chunk would be added to
            // the same list.
            for (std::size_t i = body; i + 2 <= end; i += 2) {
                out.push_back(static_cast<float>(static_cast<std::int16_t>(get_u16(p + i))) / 32767.0f);
            }
        }
        // RIFF pads chunks to an even length without counting the pad: a chunk of size 5 moves on
        // by 6.
        at = body + size + (size & 1);
    }
    if (out.empty()) return std::nullopt;
    return out;
}

void set_refresh_formatter_examples(std::function<void()> refresh) {
    std::lock_guard lock(refresh_slot().mu);
    refresh_slot().refresh = std::move(refresh);
}

void log_dictation(const DictationEntry& entry) {
    // One snapshot decides both the clip and the audio key, so a switch flipped midway cannot make
    // them disagree.
    const settings::Settings s = settings::settings_snapshot();
    if (!s.learningEnabled && !s.historyEnabled) return;
    auto record = [&]() -> Status {
        auto dir = learning_dir();
        if (!dir) return fail("no app data dir");
        const std::uint64_t ts = now_unix_ms();
        const std::string clip = std::to_string(ts) + ".wav";
        if (s.learningEnabled) {
            const auto samples = dictation::resample_linear(entry.samples, entry.sampleRate, kClipRate);
            const fs::path audio = *dir / "audio";
            std::error_code err;
            fs::create_directories(audio, err);
            if (err) return fail(err.message());
            // Returning before the line is appended keeps the log from naming a clip that was not
            // written.
            if (auto written = write_clip(audio / clip, samples); !written) return written;
        }
        const std::string line = dictation_line(ts, entry.app, entry.raw, entry.formatted, entry.pasted,
                                                entry.seconds, s.learningEnabled);
        return append_json_line(*dir / "log.jsonl", line);
    };
    if (auto done = record(); !done) log::error("learning: failed to log dictation: {}", done.error());
    // Settings are read afresh, and this point is reached even when recording failed; only the
    // early return above skips it.
    if (settings::settings_snapshot().personalizedFormatter) {
        std::function<void()> refresh;
        {
            // The callback is copied and then run without the lock, so a slow refresh does not
            // block set_refresh_formatter_examples, and one that calls it does not deadlock.
            std::lock_guard lock(refresh_slot().mu);
            refresh = refresh_slot().refresh;
        }
        if (refresh) refresh();
    }
}

}  // namespace q::learning
