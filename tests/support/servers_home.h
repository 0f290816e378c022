#pragma once
// A home for a run of the real program that starts its language-model servers: set up, with the generated
// speech model as the catalog's, and llama-server with the generated writing model under both writing models'
// names, so the run plans and starts them as it would with the real models.
#include <filesystem>
#include <map>
#include <string>

#include "support/scratch_home.h"
#include "support/test_catalog.h"

namespace q::testing {

// `data` is the generated test data folder, `llama_server` the built server.
inline void set_up_with_servers(const ScratchHome& home, const std::string& data, const std::string& llama_server) {
    namespace fs = std::filesystem;
    home.settings(R"({"firstRunComplete": true, "activeWhisper": "whisper-base-en", "activeFormatter": "gemma-3-4b"})");
    home.model(data + "/tiny-whisper.bin", "ggml-base.en.bin");
    ship_catalog_describing(home.resources(), data + "/tiny-whisper.bin");
    fs::create_symlink(llama_server, home.resources() / "llama-server");
    fs::create_directories(home.resources() / "models" / "formatters");
    for (const char* file : {"gemma-3-1b-it-Q4_K_M.gguf", "gemma-3-4b-it-Q4_K_M.gguf"})
        fs::create_symlink(data + "/tiny-llama.gguf", home.resources() / "models" / "formatters" / file);
}

// Its environment: a home folder of its own, and a tiny model that does not take every core of a busy machine.
inline std::map<std::string, std::string> servers_env(const ScratchHome& home) {
    auto env = home.env();
    env["HOME"] = (home.root() / "home").string();
    // One thread per core by default makes the tiny model slow on a busy shared machine.
    env["LLAMA_ARG_THREADS"] = "2";
    return env;
}

}  // namespace q::testing
