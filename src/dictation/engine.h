#pragma once
// The process-wide speech engine: which Whisper model file to use, where it is, loading it once, warming it with
// one decode of silence, and the "engine-state" event.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "formatting/servers.h"

struct whisper_context;
struct whisper_state;
struct whisper_full_params;

namespace q::dictation {

using SpeechContext = std::shared_ptr<whisper_context>;

// The catalog file of the settings' activeWhisper, else "ggml-base.en.bin".
std::string whisper_model_file();
// The file to use now: QUILLOMAT_WHISPER_MODEL, then QUILLOMAT_SPEED_PROFILE, then the file noted at start-up.
std::string whisper_model_choice();
// Whether the chosen file is in the data folder's or the resource folder's models folder.
bool whisper_model_exists();
// Where the file would be loaded from: the data folder's models folder, then the resource folder's, then the
// development folder fixed at build time.
std::filesystem::path resolve_model_path(std::string_view file);

// Sets what the engines would otherwise set in the environment from a worker thread, where setenv races with
// every getenv of the other threads. Called once at program start, before any thread exists.
void prepare_engine_environment();

// Notes the model file and path (first values win), starts the warm-up, language-model start and refresh
// threads, and enables dictation, all without waiting.
void load_engine();
bool dictation_enabled();

// The loaded context, loading it on first use. A file the catalog describes is checked against its size and
// SHA-256 first. A file that fails its check or its load is reported once (log line, "model-problem" event, the
// reaction below) and then refused with the same sentence for the user until the file changes; a failed load
// keeps nothing, so a changed file is tried again.
Result<SpeechContext> load_whisper_model();

// One whisper_full_with_state run; a holder of recognition_lock() only. Whatever whisper.cpp throws stays here:
// the model is reported unusable and dropped, and the answer is the sentence for the user.
Result<int> run_whisper(const SpeechContext& context, whisper_state* state, const whisper_full_params& params,
                        std::span<const float> samples);

// What the program does when the speech model turns out unusable (it opens the manager); called once per
// damaged file, from the thread that found it.
void set_model_problem_reaction(std::function<void()> react);
bool speech_engine_loaded();

// Serialises every recognition run of the process and the warm-up decode.
std::mutex& recognition_lock();

// The decoding state that recognition runs use, made on first use and kept with the engine: a fresh state per
// run costs about a tenth of a short recognition in allocation and first-touch page faults, and the warm-up
// decode would leave nothing warm for the first dictation. Only a holder of recognition_lock() may use it;
// nullptr when whisper.cpp cannot make one.
whisper_state* decoding_state(const SpeechContext& context);

// Threads whisper.cpp uses inside one run: at most 4 by default, QUILLOMAT_WHISPER_THREADS up to the hardware.
std::uint32_t whisper_thread_count();

// Thread bodies started by load_engine.
void warm_whisper();
void start_compose_engine();
void refresh_engine_state();

// Emits "engine-state" {"whisper": loaded, "formatter": "ok" | "degraded" | "off"}.
void emit_engine_state();

// What the engine start needs of the language-model servers. The formatting subsystem installs these at start;
// without them there is nothing to start and the plan is "none".
struct ComposeServices {
    std::function<void()> start_sidecars;
    std::function<void()> warm_compose;
    std::function<std::string()> sidecar_plan;  // "none", "single" or "dual"
    // Whether this run's fast (also the single) or quality server answers its health check in time.
    std::function<bool(formatting::LlmServer server, std::uint64_t seconds)> server_ready;
};
void set_compose_services(ComposeServices services);

// Note the model file (the start-up sequence, with whisper_model_file) and the path to load; the first value
// of each stays for the life of the process.
void note_model_file(const std::string& file);
void note_model_path(const std::filesystem::path& path);

// Tests only: forget the noted file and path, free the engine and disable dictation.
void reset_engine_for_tests();

}  // namespace q::dictation
