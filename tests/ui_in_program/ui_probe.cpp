// The program with the built front end: the real run, windows and bridge, driven over stdin/stdout so a
// test can raise back-end events and read the pages back.
//   stdin:  eval ID LABEL BODY | emit EVENT JSON   (one per line)
//   stdout: probe: started PID | probe: loaded LABEL MS | probe: eval ID MS ok JSON | probe: eval ID MS err TEXT
// MS is the time since the kernel started this process, taken when the line is written.
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

#include "app/assets.h"
#include "core/events.h"
#include "core/json.h"
#include "platform/webview_shell.h"
#include "shell/flags.h"
#include "shell/run.h"

namespace q::ui_dist {
q::app::EmbeddedAssets assets();
}

namespace {

void say(const std::string& line) {
    std::string out = "probe: " + line + "\n";
    (void)!write(STDOUT_FILENO, out.data(), out.size());
}

// Field 22 of /proc/self/stat is the start time in clock ticks since boot; /proc/uptime is now.
long long ms_since_process_start() {
    std::ifstream stat("/proc/self/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream rest(all.substr(all.rfind(')') + 2));
    std::string field;
    unsigned long long start_ticks = 0;
    for (int i = 3; i <= 22 && rest >> field; ++i) {
        if (i == 22) start_ticks = std::stoull(field);
    }
    std::ifstream uptime("/proc/uptime");
    double up = 0;
    uptime >> up;
    return static_cast<long long>(up * 1000.0) - static_cast<long long>(start_ticks * 1000 / sysconf(_SC_CLK_TCK));
}

void eval_in_page(std::istringstream& in) {
    std::string id, label, body;
    in >> id >> label;
    std::getline(in, body);
    q::platform::post_to_main([id, label, body] {
        q::platform::call_async_script(label, body, [id](q::Result<std::string> r) {
            std::string when = std::to_string(ms_since_process_start());
            say("eval " + id + " " + when + (r ? " ok " + *r : " err " + r.error()));
        });
    });
}

// Raised on this reader thread, as a subsystem would from its own thread.
void emit_event(std::istringstream& in) {
    std::string name, text;
    in >> name;
    std::getline(in, text);
    auto payload = q::json::parse_strict(text);
    if (!payload) {
        say("emit bad " + payload.error());
        return;
    }
    q::events::emit(name, *payload);
}

}  // namespace

int main() {
    say("started " + std::to_string(getpid()));
    q::shell::StartupHooks hooks;
    // The ready start when the test names a model, so only the overlay is on screen; no engine is loaded.
    hooks.speech_model_ready = [] { return std::getenv("QUILLOMAT_WHISPER_MODEL") != nullptr; };
    hooks.load_engine = [] { q::shell::dictation_enabled_flag() = true; };
    hooks.page_loaded = [](const std::string& label) {
        say("loaded " + label + " " + std::to_string(ms_since_process_start()));
    };
    hooks.after_setup = [] {
        std::thread([] {
            for (std::string line; std::getline(std::cin, line);) {
                std::istringstream in(line);
                std::string verb;
                in >> verb;
                if (verb == "eval") eval_in_page(in);
                if (verb == "emit") emit_event(in);
            }
        }).detach();
    };
    q::shell::run(q::ui_dist::assets(), std::move(hooks));
}
