// The program as the update tests drive it: the real run, bridge and command table, with the test page and
// the updater pointed at the test's own server, key, authority and installation folder (from the environment,
// in this test program only). Line protocol on stdin/stdout:
//   stdin:  eval ID LABEL BODY
//   stdout: probe: started PID | probe: loaded LABEL | probe: eval ID ok JSON | probe: eval ID err TEXT
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "app/assets.h"
#include "platform/webview_shell.h"
#include "shell/run.h"
#include "shell/updater.h"

namespace q::testpage {
q::app::EmbeddedAssets assets();
}

namespace {

void say(const std::string& line) {
    std::string out = "probe: " + line + "\n";
    (void)!write(STDOUT_FILENO, out.data(), out.size());
}

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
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
    q::shell::UpdaterSettings s = q::shell::default_updater_settings();
    s.endpoint = env("QUILLOMAT_TEST_UPDATE_ENDPOINT");
    s.pubkey = env("QUILLOMAT_TEST_UPDATE_PUBKEY");
    s.ca_file = env("QUILLOMAT_TEST_UPDATE_CA");
    s.install_dir = env("QUILLOMAT_TEST_UPDATE_INSTALL");
    s.startup_delay = std::chrono::milliseconds(std::atoi(env("QUILLOMAT_TEST_UPDATE_DELAY_MS").c_str()));
    q::shell::set_updater_settings(s);

    q::shell::StartupHooks hooks;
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
