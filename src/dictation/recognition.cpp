/*
 * Turns audio samples into text with whisper.cpp. Samples are resampled, raised in level if quiet,
 * and handed with a prompt to transcribe_run, which holds the engine mutex from model loading
 * until the segment texts are copied out. Background and other runs share that mutex, and a
 * counter of waiters makes the background ones stand back. transcribe_within puts this path on a
 * detached thread and raises an atomic stop flag at the time limit, which the run polls.
 */
#include "dictation/recognition.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include "core/format.h"
#include <memory>
#include <mutex>
#include <thread>

#include <whisper.h>

#include "core/env.h"
#include "core/text.h"
#include "dictation/engine.h"
#include "settings/store.h"

namespace q::dictation {
namespace {

// Counted in code points, not bytes; see sanitize_initial_prompt.
constexpr std::size_t kMaxPromptChars = 512;
constexpr const char* kTimedOut = "transcription timed out";

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) out += sep;
        out += parts[i];
    }
    return out;
}

// Looks only at the first and last characters, so "(music)" and "[noise]" match while "(music)
// hello" does not. The size test comes first because front() and back() need a non-empty view.
bool is_annotation(std::string_view t) {
    return t.size() >= 2 && ((t.front() == '(' && t.back() == ')') || (t.front() == '[' && t.back() == ']'));
}

// A NUL cannot reach whisper.cpp inside a C string; such a language is taken as "detect".
std::optional<std::string> usable_language(std::string value) {
    if (value.find('\0') != std::string::npos) return std::nullopt;
    return value;
}

}  // namespace

// Each output sample i reads the input at i * ratio and blends the two neighbours. From 48000 to
// 16000 the ratio is 3, so 480 samples become 160 and output 2 is input 6. From 44100 the ratio is
// 2.75625, so output 1 lies 0.75625 of the way from input 2 to input 3.
std::vector<float> resample_linear(std::span<const float> samples, std::uint32_t from_rate, std::uint32_t to_rate) {
    if (samples.empty()) return {};
    if (from_rate == to_rate) return {samples.begin(), samples.end()};
    const double ratio = static_cast<double>(from_rate) / static_cast<double>(to_rate);
    const auto n = static_cast<std::size_t>(std::llround(static_cast<double>(samples.size()) / ratio));
    std::vector<float> out(n);
    const std::size_t count = samples.size();
    for (std::size_t i = 0; i < n; ++i) {
        const double pos = static_cast<double>(i) * ratio;
        const auto k = static_cast<std::size_t>(std::floor(pos));
        const float s0 = k < count ? samples[k] : 0.0f;
        // Past the last sample there is no right neighbour, so the last value is held. Doubling
        // the rate of two samples puts output 3 at position 1.5, which yields samples[1]
        // unchanged.
        const float s1 = k + 1 < count ? samples[k + 1] : s0;
        const auto frac = static_cast<float>(pos - static_cast<double>(k));
        out[i] = (s1 - s0) * frac + s0;
    }
    return out;
}

// On by default: only the four listed words turn it off, in any ASCII case, and any other value
// leaves it on.
bool normalisation_enabled() {
    auto raw = env::raw("QUILLOMAT_AUDIO_NORMALIZE");
    if (!raw) return true;
    const std::string v = text::ascii_lower(text::trim(*raw));
    return !(v == "0" || v == "no" || v == "off" || v == "false");
}

// Scales the buffer in place towards a peak of 0.89, with a gain of at most 8. A peak of 0.5 gets
// a gain of 1.78; a peak of 0.05 would need 17.8, so it is held to 8 and ends at 0.4. NaN samples
// do not count towards the peak.
void normalise_peak(std::vector<float>& samples) {
    float peak = 0.0f;
    for (float x : samples)
        if (!std::isnan(x)) peak = std::max(peak, std::fabs(x));
    // Near silence is left alone, as there is only noise to amplify; this also keeps zero out of
    // the division below.
    if (peak < 0.0001f) return;
    const float gain = std::min(0.89f / peak, 8.0f);
    // Audio is only ever made louder: peaks from about 0.881 upwards leave here unchanged.
    if (gain <= 1.01f) return;
    for (float& x : samples) x = std::clamp(x * gain, -1.0f, 1.0f);
}

bool english_only_model(std::string_view model_file) { return model_file.ends_with(".en.bin"); }

// An English-only model fixes both options before any setting is read. Otherwise each environment
// variable, when set, replaces its stored setting; an unset language means detection.
RunOptions run_options(std::string_view model_file) {
    if (english_only_model(model_file)) return {"en", false};
    RunOptions o;
    std::optional<settings::Settings> snapshot;
    // Takes the snapshot on first use and keeps it, so language and translate come from the same
    // settings state, and none is taken when both variables are set.
    auto settings_now = [&snapshot]() -> const settings::Settings& {
        if (!snapshot) snapshot = settings::settings_snapshot();
        return *snapshot;
    };
    if (auto raw = env::raw("QUILLOMAT_WHISPER_LANGUAGE")) {
        const std::string v(text::trim(*raw));
        // A blank value or "auto" leaves the language unset and does not fall back to the stored
        // one.
        if (!v.empty() && text::ascii_lower(v) != "auto") o.language = usable_language(v);
    } else if (settings_now().language) {
        o.language = usable_language(*settings_now().language);
    }
    if (auto raw = env::raw("QUILLOMAT_WHISPER_TRANSLATE")) {
        const std::string v = text::ascii_lower(text::trim(*raw));
        o.translate = v == "1" || v == "on" || v == "yes" || v == "true";
    } else {
        o.translate = settings_now().translate;
    }
    return o;
}

std::string whisper_error_text(int code) {
    switch (code) {
        case -1: return "Failed to calculate the spectrogram for some reason.";
        case 7: return "Failed to run the encoder.";
        case 8: return "Failed to run the decoder.";
        default: return q::format("Generic whisper error. Varies depending on the function. Error code: {}", code);
    }
}

namespace {

// Recognitions waiting for the engine, other than background ones.
std::atomic<int> g_waiting_for_engine{0};

// The engine for one run. A background run takes it only when no other recognition is waiting: the mutex
// does not queue its waiters, and a background loop that takes it again right after a run could keep a
// woken dictation waiting for several runs.
std::unique_lock<std::mutex> take_engine(bool background) {
    if (!background) {
        // Counted before blocking and uncounted only once the mutex is held, so a background run
        // can see the waiter for the whole wait.
        ++g_waiting_for_engine;
        std::unique_lock lock(recognition_lock());
        --g_waiting_for_engine;
        return lock;
    }
    while (true) {
        std::unique_lock lock(recognition_lock());
        if (g_waiting_for_engine.load() == 0) return lock;
        lock.unlock();
        // The pause with the mutex released gives the waiter time to take it; looping at once
        // could win it back again.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

Result<std::vector<SpeechSegment>> transcribe_run(std::span<const float> samples,
                                                  const std::optional<std::string>& prompt,
                                                  const std::atomic<bool>* stop, bool background) {
    // Held until return, because the segments are read from the state after the run and another
    // recognition must not come in between.
    const std::unique_lock lock = take_engine(background);
    if (stop && stop->load()) return fail(kTimedOut);  // gave up while waiting for the lock
    auto ctx = load_whisper_model();
    if (!ctx) return fail(ctx.error());
    whisper_state* state = decoding_state(*ctx);
    if (!state) return fail("Failed to create a new whisper context.");

    // Must outlive the run, since p.language points into its string.
    const RunOptions options = run_options(whisper_model_choice());
    whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    p.greedy.best_of = 1;
    p.language = options.language ? options.language->c_str() : nullptr;
    // A null language already makes whisper.cpp detect it and go on; setting this flag would make
    // it stop after detection, without a transcript.
    p.detect_language = false;
    p.translate = options.translate;
    // Keeps text decoded earlier in this state from steering the new run; the initial prompt still
    // applies.
    p.no_context = true;
    p.print_special = false;
    p.print_progress = false;
    p.print_realtime = false;
    if (prompt && !prompt->empty()) p.initial_prompt = prompt->c_str();
    p.n_threads = static_cast<int>(whisper_thread_count());
    if (stop) {
        // Returning true makes whisper.cpp abort. The lambda captures nothing, so it converts to a
        // C function pointer and gets the flag through the user data, which must stay alive for
        // the whole run.
        p.abort_callback = [](void* flag) { return static_cast<const std::atomic<bool>*>(flag)->load(); };
        p.abort_callback_user_data = const_cast<std::atomic<bool>*>(stop);
    }

    if (samples.empty()) return fail("Input sample buffer was empty.");
    const Result<int> rc = run_whisper(*ctx, state, p, samples);
    if (!rc) return fail(rc.error());
    // Tested before the return code, so that an aborted run reports the timeout and not a generic
    // whisper error. A run that finished just as the flag was raised is dropped too.
    if (stop && stop->load()) return fail(kTimedOut);
    if (*rc != 0) return fail(whisper_error_text(*rc));

    std::vector<SpeechSegment> segments;
    const int n = whisper_full_n_segments_from_state(state);
    for (int i = 0; i < n; ++i) {
        const char* raw = whisper_full_get_segment_text_from_state(state, i);
        if (!raw) return fail("Whisper returned a null pointer.");
        const std::string decoded = text::sanitize_utf8(raw);
        const std::string_view trimmed = text::trim(decoded);
        // Audio with no speech can therefore give an empty list, which is a success and becomes an
        // empty string in the callers.
        if (trimmed.empty() || is_annotation(trimmed)) continue;
        // Whisper counts time in hundredths of a second, so 250 becomes 2.5 seconds.
        segments.push_back({static_cast<float>(whisper_full_get_segment_t0_from_state(state, i)) / 100.0f,
                            static_cast<float>(whisper_full_get_segment_t1_from_state(state, i)) / 100.0f,
                            std::string(trimmed)});
    }
    return segments;
}

}  // namespace

Result<std::vector<SpeechSegment>> transcribe(std::span<const float> samples, const std::optional<std::string>& prompt,
                                              const std::atomic<bool>* stop) {
    return transcribe_run(samples, prompt, stop, false);
}

namespace {

// Moves the texts out, so the segments must not be read for their text afterwards.
std::string joined_text(std::vector<SpeechSegment>& segments) {
    std::vector<std::string> texts;
    texts.reserve(segments.size());
    for (SpeechSegment& s : segments) texts.push_back(std::move(s.text));
    return join(texts, " ");
}

}  // namespace

Result<std::string> transcribe_buffer_in_background(std::span<const float> samples16k,
                                                    const std::optional<std::string>& prompt) {
    auto segments = transcribe_run(samples16k, prompt, nullptr, true);
    if (!segments) return fail(segments.error());
    return joined_text(*segments);
}

Result<std::string> transcribe_buffer(std::span<const float> samples, const std::optional<std::string>& prompt,
                                      const std::atomic<bool>* stop) {
    auto segments = transcribe(samples, prompt, stop);
    if (!segments) return fail(segments.error());
    return joined_text(*segments);
}

// The temporary prompt lives until the call returns, which keeps the pointer given to whisper
// valid. Empty input passes through here and fails in transcribe_run.
Result<std::string> prepare_and_transcribe(std::span<const float> samples, std::uint32_t rate,
                                           const std::atomic<bool>* stop) {
    std::vector<float> x = resample_linear(samples, rate, kRecognitionRate);
    if (normalisation_enabled() && !x.empty()) normalise_peak(x);
    return transcribe_buffer(x, initial_prompt(), stop);
}

std::chrono::seconds transcription_time_limit() {
    return std::chrono::seconds(env::number("QUILLOMAT_TRANSCRIBE_TIMEOUT_SECS", 300, 30, 3600));
}

Result<std::string> transcribe_with_timeout(std::vector<float> samples, std::uint32_t rate) {
    return transcribe_within(std::move(samples), rate, transcription_time_limit());
}

// The limit covers everything the worker does, including the wait for the engine and the loading
// of the model, not just decoding.
Result<std::string> transcribe_within(std::vector<float> samples, std::uint32_t rate,
                                      std::chrono::milliseconds limit) {
    // One-shot channel shared with the worker; whoever finishes last frees it.
    struct Channel {
        std::mutex mu;
        std::condition_variable cv;
        std::optional<Result<std::string>> result;
        std::atomic<bool> stop{false};
    };
    auto channel = std::make_shared<Channel>();
    std::thread([channel, rate, samples = std::move(samples)]() mutable {
        // Runs without the channel mutex, so the caller can time out meanwhile. The stop pointer
        // stays valid because the worker holds its own reference to the channel.
        Result<std::string> r = prepare_and_transcribe(samples, rate, &channel->stop);
        samples = {};
        std::lock_guard lock(channel->mu);
        channel->result = std::move(r);
        channel->cv.notify_one();
    }).detach();

    std::unique_lock lock(channel->mu);
    // The predicate handles a result stored before the wait began as well as spurious wake-ups.
    if (!channel->cv.wait_for(lock, limit, [&] { return channel->result.has_value(); })) {
        // A run past its limit would otherwise hold the recognition lock and stall every later recognition.
        channel->stop.store(true);
        return fail(kTimedOut);
    }
    return std::move(*channel->result);
}

// Both sources are used when present. The environment text goes first, so the length limit cuts
// the vocabulary before it.
std::optional<std::string> initial_prompt() {
    std::vector<std::string> parts;
    if (auto raw = env::raw("QUILLOMAT_WHISPER_INITIAL_PROMPT"); raw && !text::trim(*raw).empty()) parts.push_back(*raw);
    const settings::Settings s = settings::settings_snapshot();
    if (!s.customVocabulary.empty()) parts.push_back("Vocabulary: " + join(s.customVocabulary, ", ") + ".");
    if (parts.empty()) return std::nullopt;
    return sanitize_initial_prompt(join(parts, " "));
}

std::optional<std::string> vocabulary_prompt(const std::vector<std::string>& terms) {
    if (terms.empty()) return std::nullopt;
    return sanitize_initial_prompt("Vocabulary: " + join(terms, ", ") + ".");
}

// Replaces NULs, which would end the C string early, and reduces white space to single spaces
// before measuring. Returns nothing if no text is left.
std::optional<std::string> sanitize_initial_prompt(std::string_view input) {
    std::string t(input);
    std::replace(t.begin(), t.end(), '\0', ' ');
    const std::string joined = join(text::split_white_space(t), " ");
    if (joined.empty()) return std::nullopt;
    // Cutting in code points cannot split a UTF-8 sequence, though it may end in the middle of a
    // word.
    std::u32string chars = text::to_u32(joined);
    if (chars.size() <= kMaxPromptChars) return joined;
    chars.resize(kMaxPromptChars);
    return text::to_utf8(chars);
}

}  // namespace q::dictation
