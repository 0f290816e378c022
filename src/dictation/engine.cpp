/*
 * Keeps one Whisper model for the whole process: chooses its file, finds and checks it, loads it,
 * runs decodes with it and reports it when it cannot be used. load_engine notes the file and path,
 * then leaves warm-up, server start and a later state event to detached threads. Recognition takes
 * recognition_lock, gets its state from decoding_state and decodes through run_whisper, while the
 * noted values sit behind the engine's own mutex. Where both locks are needed, recognition_lock
 * comes first. A damaged file is remembered by size and time, so later loads refuse it quietly
 * until it changes.
 */
#include "dictation/engine.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include <whisper.h>

#include "core/env.h"
#include "core/format.h"
#include "core/events.h"
#include "core/log.h"
#include "core/text.h"
#include "models/catalog.h"
#include "models/model_check.h"
#include "platform/paths.h"
#include "settings/store.h"

namespace q::dictation {
namespace {

namespace fs = std::filesystem;

constexpr const char* kBaseModel = "ggml-base.en.bin";
constexpr const char* kTinyModel = "ggml-tiny.en.bin";

struct Engine {
    std::mutex mu;  // guards the cells below, never held while loading or decoding
    std::optional<std::string> model_file;
    std::optional<fs::path> model_path;
    // Callers receive their own reference, so clearing this cell does not free a context that a
    // decode is still using.
    SpeechContext context;
    ComposeServices services;
    // Guarded by recognition_lock(), not by mu: it is used only while a run holds that lock.
    std::shared_ptr<whisper_state> state;
    // Only compared with a context's address to see whether the state belongs to it; it owns
    // nothing.
    whisper_context* state_owner = nullptr;
    // The file the noted model problem was found on, as it was then; a changed file is tried again.
    std::optional<fs::path> problem_path;
    std::optional<std::pair<std::uintmax_t, fs::file_time_type>> problem_stamp;
    std::function<void()> on_problem;
};

Engine& engine() {
    static Engine e;
    return e;
}

std::atomic<bool> g_dictation_enabled{false};

// whisper.cpp reports every step of a load; only its errors are worth a line, and they go through our log.
void quiet_whisper_logs() {
    static std::once_flag once;
    // The callback is global to whisper.cpp and two threads may load at once, so it is installed a
    // single time under call_once.
    std::call_once(once, [] {
        whisper_log_set(
            [](ggml_log_level level, const char* text, void*) {
                if (level != GGML_LOG_LEVEL_ERROR || !text) return;
                // Line ends are cut first, so a message made of nothing but newlines leaves no log
                // entry.
                std::string_view line(text);
                while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
                if (!line.empty()) log::error("whisper.cpp: {}", line);
            },
            nullptr);
    });
}

std::uint32_t available_threads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask counts the CPUs this process may run on, which can be fewer than the
    // machine has. The hardware count is the fallback, and as that may be 0 when unknown, 4 is the
    // last resort.
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<std::uint32_t>(n);
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? n : 4;
}

bool file_exists(const fs::path& p) {
    // The error_code overload turns a missing or unreadable path into false where the other
    // overload would throw.
    std::error_code err;
    return fs::is_regular_file(p, err);
}

}  // namespace

std::string whisper_model_file() {
    const settings::Settings s = settings::settings_snapshot();
    // An id that is no longer in the catalog is treated like no choice at all and gives the base
    // model.
    if (s.activeWhisper) {
        if (auto model = models::find_catalog_model(*s.activeWhisper)) return model->fileName;
    }
    return kBaseModel;
}

std::string whisper_model_choice() {
    // Once this variable is set, the answer is decided here: an unknown name such as "small" gives
    // tiny with a log line, and neither the speed profile nor the noted file is looked at.
    if (auto raw = env::text("QUILLOMAT_WHISPER_MODEL")) {
        const std::string value = text::ascii_lower(text::trim(*raw));
        for (const char* base : {"base", "base.en", "quality", "balanced", "ggml-base.en.bin"})
            if (value == base) return kBaseModel;
        for (const char* tiny : {"tiny", "fast", "tiny.en", "low_cpu", "low-power", "ggml-tiny.en.bin"})
            if (value == tiny) return kTinyModel;
        log::error("unknown QUILLOMAT_WHISPER_MODEL={}; falling back to tiny.en", value);
        return kTinyModel;
    }
    // Unlike the model name above, the profile is not trimmed, and an unknown value is passed over
    // without a log line: " fast" matches nothing and the noted file applies.
    if (auto raw = env::raw("QUILLOMAT_SPEED_PROFILE"); raw && text::is_valid_utf8(*raw)) {
        const std::string value = text::ascii_lower(*raw);
        if (value == "fast" || value == "low_cpu") return kTinyModel;
        if (value == "quality" || value == "balanced") return kBaseModel;
    }
    std::lock_guard lock(engine().mu);
    return engine().model_file.value_or(kBaseModel);
}

bool whisper_model_exists() {
    const std::string file = whisper_model_choice();
    // Looks in the same order as resolve_model_path but leaves out the development folder, so this
    // can be false while resolve_model_path still returns a file that exists.
    if (auto data = settings::data_dir(); data && file_exists(*data / "models" / file)) return true;
    auto res = platform::resolve_resource("models/" + file);
    return res && file_exists(*res);
}

fs::path resolve_model_path(std::string_view file) {
    if (auto data = settings::data_dir()) {
        fs::path p = *data / "models" / file;
        if (file_exists(p)) return p;
    }
    if (auto res = platform::resolve_resource("models/" + std::string(file)); res && file_exists(*res)) return *res;
    // Returned without a check, so the caller gets a path in every case and a missing file only
    // shows up when it is loaded.
    return fs::path(QUILLOMAT_DEV_MODELS_DIR) / file;
}

void note_model_file(const std::string& file) {
    std::lock_guard lock(engine().mu);
    if (!engine().model_file) engine().model_file = file;
}

void note_model_path(const fs::path& path) {
    std::lock_guard lock(engine().mu);
    if (!engine().model_path) engine().model_path = path;
}

void prepare_engine_environment() {
    // ggml's CPU backend sets this on its first use unless it is already set.
    ::setenv("KMP_BLOCKTIME", "200", 0);
}

void load_engine() {
    // The order counts: whisper_model_choice falls back on the noted file, and warm_whisper fails
    // with "model path not resolved yet" unless the path is noted before its thread starts. The
    // two notes may differ, since an environment variable can pick tiny while the noted file is
    // the one from the settings.
    note_model_file(whisper_model_file());
    const fs::path path = resolve_model_path(whisper_model_choice());
    log::info("whisper model: {}", path.string());
    note_model_path(path);
    std::thread(warm_whisper).detach();
    std::thread(start_compose_engine).detach();
    std::thread(refresh_engine_state).detach();
    // Dictation is enabled while the model may still be loading, so a first dictation can enter
    // load_whisper_model beside the warm-up.
    g_dictation_enabled.exchange(true);
}

bool dictation_enabled() { return g_dictation_enabled.load(); }

namespace {

// Size and modification time together stand for the file's content. Either one failing to read
// gives no stamp, which standing_problem treats as a changed file.
std::optional<std::pair<std::uintmax_t, fs::file_time_type>> file_stamp(const fs::path& p) {
    std::error_code err;
    const auto size = fs::file_size(p, err);
    if (err) return std::nullopt;
    const auto time = fs::last_write_time(p, err);
    if (err) return std::nullopt;
    return std::pair{size, time};
}

// The sentence the user sees in the manager and for a dictation that cannot run.
std::string problem_message(const std::optional<models::CatalogModel>& entry, const fs::path& path) {
    // A catalog model is named as the user knows it and can be downloaded again; another file is
    // named without its folder.
    if (entry)
        return q::format("The speech model \"{}\" is damaged or incomplete and needs replacing: download it again.",
                         entry->displayName);
    return q::format("The speech model file {} cannot be used and needs replacing.", path.filename().string());
}

// Once per damaged file: one log line, the problem noted for the manager, the "model-problem" event, and the
// program's own reaction (it opens the manager).
std::string report_problem(const fs::path& path, const std::string& reason) {
    const std::optional<models::CatalogModel> entry = models::checkable_speech_model(path.filename().string());
    models::ModelProblem problem{entry ? entry->id : std::string(), problem_message(entry, path)};
    std::function<void()> react;
    {
        std::lock_guard lock(engine().mu);
        engine().problem_path = path;
        engine().problem_stamp = file_stamp(path);
        // Copied under the lock but called after it is released: a reaction that calls back into
        // the engine would otherwise wait forever on a mutex its own thread holds.
        react = engine().on_problem;
    }
    log::error("speech model {} cannot be used: {}", path.string(), reason);
    // Has to precede the event, whose payload is read back from the stored problem.
    models::set_model_problem(problem);
    events::emit("model-problem", models::model_problem_json());
    if (react) react();
    return problem.message;
}

// The noted problem's sentence while the file is as it was when the problem was found.
std::optional<std::string> standing_problem(const fs::path& path) {
    {
        std::lock_guard lock(engine().mu);
        // Both an unknown path and a missing stamp mean that nothing stands against the file, so
        // the load goes ahead.
        if (engine().problem_path != path || !engine().problem_stamp) return std::nullopt;
        if (engine().problem_stamp != file_stamp(path)) return std::nullopt;
    }
    if (auto problem = models::model_problem()) return problem->message;
    return std::nullopt;
}

void clear_problem() {
    {
        std::lock_guard lock(engine().mu);
        // With no problem noted there is nothing to withdraw, so an ordinary load sends no event.
        // Otherwise the null payload tells listeners that the problem is over.
        if (!engine().problem_path) return;
        engine().problem_path.reset();
        engine().problem_stamp.reset();
    }
    models::set_model_problem(std::nullopt);
    events::emit("model-problem", json::Value(nullptr));
}

// Rethrows to reach the exception's type again, which lets a catch-all handler get the text
// without its own list of handlers.
std::string exception_text(std::exception_ptr thrown) {
    try {
        std::rethrow_exception(std::move(thrown));
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "an unknown exception";
    }
}

}  // namespace

Result<SpeechContext> load_whisper_model() {
    fs::path path;
    {
        // Held only to read the cells. The checksum and the load take long, and
        // speech_engine_loaded would wait for them.
        std::lock_guard lock(engine().mu);
        if (engine().context) return engine().context;
        if (!engine().model_path) return fail("model path not resolved yet");
        path = *engine().model_path;
    }
    const std::string& text = path.native();
    if (!text::is_valid_utf8(text)) return fail("model path is not valid UTF-8");
    // c_str() would end at the null byte, and whisper.cpp would open a different, shorter path.
    if (auto nul = text.find('\0'); nul != std::string::npos)
        return fail(q::format("failed to load whisper model at {}: A null byte was detected in a user-provided "
                                "string. Index: {}",
                                text, nul));
    // Comes before the checksum, so a file known to be bad costs one stamp comparison per attempt
    // and is not reported again.
    if (auto standing = standing_problem(path)) return fail(*standing);

    // whisper.cpp takes some cut-short files and throws out of its decoder later: a file the catalog describes
    // must be that file before whisper.cpp sees it.
    if (auto entry = models::checkable_speech_model(path.filename().string())) {
        const models::FileCheck check = models::check_model_file(*entry, path);
        if (!check.matches) return fail(report_problem(path, check.reason));
    }

    quiet_whisper_logs();
    whisper_context_params params = whisper_context_default_params();
    // Keeps the model on the CPU, where whisper.cpp's default would ask for a GPU. The 128 MiB for
    // DTW have no effect while token timestamps are off.
    params.use_gpu = false;
    params.flash_attn = false;
    params.gpu_device = 0;
    params.dtw_token_timestamps = false;
    params.dtw_mem_size = 134'217'728;
    whisper_context* raw = nullptr;
    try {
        // Loads the weights without a decoding state; decoding_state makes that separately, under
        // recognition_lock.
        raw = whisper_init_from_file_with_params_no_state(text.c_str(), params);
    } catch (...) {
        return fail(report_problem(path, "whisper.cpp failed reading it: " + exception_text(std::current_exception())));
    }
    if (!raw) return fail(report_problem(path, "whisper.cpp could not load it"));
    // From here the context is freed on every way out. If another thread's load was first, this
    // one is freed at the return, after the lock declared below has been released.
    SpeechContext loaded(raw, whisper_free);
    // Takes the engine mutex itself, so it has to run before the lock below.
    clear_problem();

    // Warm-up and a first dictation may load at the same time; the first to finish is kept.
    std::lock_guard lock(engine().mu);
    if (!engine().context) engine().context = std::move(loaded);
    return engine().context;
}

// A Result with a value means only that nothing was thrown. The value is whisper.cpp's own return
// code, and a non-zero one still means the decode failed.
Result<int> run_whisper(const SpeechContext& context, whisper_state* state, const whisper_full_params& params,
                        std::span<const float> samples) {
    try {
        return whisper_full_with_state(context.get(), state, params, samples.data(), static_cast<int>(samples.size()));
    } catch (...) {
        const std::string what = exception_text(std::current_exception());
        fs::path path;
        {
            std::lock_guard lock(engine().mu);
            // The model is not used again: the next run loads the file anew, or refuses it while it is unchanged.
            if (engine().context == context) engine().context.reset();
            path = engine().model_path.value_or(fs::path());
        }
        // Frees the state the caller passed in, so the caller must not touch its pointer after an
        // error. The caller's context reference keeps the model alive until then.
        engine().state.reset();
        engine().state_owner = nullptr;
        return fail(report_problem(path, "whisper.cpp failed running it: " + what));
    }
}

void set_model_problem_reaction(std::function<void()> react) {
    std::lock_guard lock(engine().mu);
    // A report that copied the earlier reaction before this point will still call that one.
    engine().on_problem = std::move(react);
}

bool speech_engine_loaded() {
    std::lock_guard lock(engine().mu);
    return engine().context != nullptr;
}

// Separate from the engine's mutex, so asking whether the model is loaded does not wait for a
// running decode.
std::mutex& recognition_lock() {
    static std::mutex m;
    return m;
}

whisper_state* decoding_state(const SpeechContext& context) {
    Engine& e = engine();
    if (!e.state || e.state_owner != context.get()) {
        // The old state is released before the new one is made, so the two are not in memory
        // together.
        e.state.reset();
        whisper_state* made = nullptr;
        try {
            made = whisper_init_state(context.get());
        } catch (...) {
            made = nullptr;  // as when whisper.cpp cannot make one
        }
        // A shared_ptr given a deleter calls it even for a null pointer, hence the test inside.
        e.state = std::shared_ptr<whisper_state>(made, [](whisper_state* s) {
            if (s) whisper_free_state(s);
        });
        e.state_owner = e.state ? context.get() : nullptr;
        if (!e.state) return nullptr;
    }
    return e.state.get();
}

std::uint32_t whisper_thread_count() {
    const std::uint32_t available = available_threads();
    const std::uint64_t wanted =
        env::number("QUILLOMAT_WHISPER_THREADS", std::min<std::uint32_t>(available, 4), 0, UINT64_MAX);
    if (wanted == 0) return 1;
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(wanted, available));
}

void warm_whisper() {
    const auto start = std::chrono::steady_clock::now();
    auto ctx = load_whisper_model();
    if (!ctx) {
        // A model found unusable has had its line already.
        if (!models::model_problem()) log::error("failed to warm whisper: {}", ctx.error());
        return;
    }
    {
        // Taken after the load, so only the decode itself holds up a dictation.
        std::lock_guard lock(recognition_lock());
        // No state: the decode is skipped and the time is logged all the same.
        if (whisper_state* state = decoding_state(*ctx)) {
            whisper_full_params p = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
            p.greedy.best_of = 1;
            p.n_threads = static_cast<int>(whisper_thread_count());
            p.print_special = false;
            p.print_progress = false;
            p.print_realtime = false;
            p.language = "en";
            // One second of sound at the 16 kHz that Whisper expects.
            const std::vector<float> silence(16'000, 0.0f);
            // A throw has been reported inside run_whisper, so the warm-up ends without a line of
            // its own.
            if (!run_whisper(*ctx, state, p, silence)) return;
        }
    }
    log::info("whisper warmed (with decode) in {}ms", log::ms(std::chrono::steady_clock::now() - start));
}

void set_compose_services(ComposeServices services) {
    std::lock_guard lock(engine().mu);
    engine().services = std::move(services);
}

namespace {
// Hands out a copy so that the services run without the engine's mutex, however long they take or
// whatever they call back.
ComposeServices compose_services() {
    std::lock_guard lock(engine().mu);
    return engine().services;
}
}  // namespace

// The state is sent last, so it reflects the servers after their start and warm-up. Each service
// may be empty and is then skipped.
void start_compose_engine() {
    ComposeServices s = compose_services();
    if (s.start_sidecars) s.start_sidecars();
    if (s.warm_compose) s.warm_compose();
    emit_engine_state();
}

void refresh_engine_state() {
    // Sends the state a second time 20 seconds after the start, when a model or server that was
    // not up at the first event may have become ready.
    std::this_thread::sleep_for(std::chrono::seconds(20));
    emit_engine_state();
}

void emit_engine_state() {
    const bool whisper = speech_engine_loaded();
    ComposeServices s = compose_services();
    const std::string plan = s.sidecar_plan ? s.sidecar_plan() : "none";
    // Asks with a limit of one second; with no server_ready installed, a server counts as down.
    auto ready = [&s](formatting::LlmServer server) { return s.server_ready && s.server_ready(server, 1); };
    std::string formatter;
    if (plan == "none") {
        formatter = "ok";
    } else if (plan == "single") {
        formatter = ready(formatting::LlmServer::fast) ? "ok" : "off";
    } else {
        // Any plan other than "none" and "single" is handled as two servers. Both are asked even
        // if the first is down, because one alone makes "degraded" and not "off".
        const int up = int(ready(formatting::LlmServer::fast)) + int(ready(formatting::LlmServer::quality));
        formatter = up == 2 ? "ok" : up == 1 ? "degraded" : "off";
    }
    json::Value payload = json::Value::object();
    payload["whisper"] = whisper;
    payload["formatter"] = formatter;
    events::emit("engine-state", payload);
}

void reset_engine_for_tests() {
    // Same order as a run: the recognition lock first, then the cells.
    std::lock_guard run(recognition_lock());
    std::lock_guard lock(engine().mu);
    // The state goes before the context it was made from.
    engine().state.reset();
    engine().state_owner = nullptr;
    engine().model_file.reset();
    engine().model_path.reset();
    engine().context.reset();
    engine().services = {};
    engine().problem_path.reset();
    engine().problem_stamp.reset();
    engine().on_problem = nullptr;
    models::set_model_problem(std::nullopt);
    g_dictation_enabled.store(false);
}

}  // namespace q::dictation
