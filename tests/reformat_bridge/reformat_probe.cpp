// The program with its real command table and the test page, pointed at a language-model server the test
// runs: QUILLOMAT_REFORMAT_PROBE_LLM names the chat URL both endpoints use. A line protocol on stdin/stdout
// lets the test evaluate scripts in a window.
//   stdin:  eval ID LABEL BODY
//   stdout: probe: started PID | probe: loaded LABEL | probe: eval ID ok JSON | probe: eval ID err TEXT
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "app/assets.h"
#include "formatting/llm_client.h"
#include "platform/webview_shell.h"
#include "shell/run.h"

namespace q::testpage {
q::app::EmbeddedAssets assets();
}

namespace {

void say(const std::string& line) {
    std::string out = "probe: " + line + "\n";
    (void)!write(STDOUT_FILENO, out.data(), out.size());
}

void handle_line(const std::string& line) {
    std::istringstream in(line);
    std::string verb, id, label;
    in >> verb >> id >> label;
    if (verb != "eval") return;
    std::string body;
    std::getline(in, body);
    q::platform::call_async_script(label, body, [id](q::Result<std::string> r) {
        say("eval " + id + (r ? " ok " + *r : " err " + r.error()));
    });
}

}  // namespace

int main() {
    say("started " + std::to_string(getpid()));
    // Published before anything can format, the way the server start-up publishes its ports.
    if (const char* url = std::getenv("QUILLOMAT_REFORMAT_PROBE_LLM")) q::formatting::set_llm_endpoints(url, url);
    q::shell::StartupHooks hooks;
    hooks.speech_model_ready = [] { return false; };
    hooks.page_loaded = [](const std::string& label) { say("loaded " + label); };
    hooks.after_setup = [] {
        std::thread([] {
            std::string line;
            while (std::getline(std::cin, line)) {
                q::platform::post_to_main([line] { handle_line(line); });
            }
        }).detach();
    };
    q::shell::run(q::testpage::assets(), std::move(hooks));
}
