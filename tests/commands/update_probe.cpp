// The program as the update tests drive it: the real run, bridge and command table, with the test page and
// the updater pointed at the test's own server, key, authority and installation folder (from the environment,
// in this test program only), driven over the probe line protocol (support/probe.h).
#include <chrono>
#include <cstdlib>
#include <string>

#include "app/assets.h"
#include "shell/run.h"
#include "shell/updater.h"
#include "support/probe.h"

namespace q::testpage {
q::app::EmbeddedAssets assets();
}

namespace {

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

}  // namespace

int main() {
    q::shell::StartupHooks hooks;
    q::probe::attach(hooks);
    q::shell::UpdaterSettings s = q::shell::default_updater_settings();
    s.endpoint = env("QUILLOMAT_TEST_UPDATE_ENDPOINT");
    s.pubkey = env("QUILLOMAT_TEST_UPDATE_PUBKEY");
    s.ca_file = env("QUILLOMAT_TEST_UPDATE_CA");
    s.install_dir = env("QUILLOMAT_TEST_UPDATE_INSTALL");
    s.startup_delay = std::chrono::milliseconds(std::atoi(env("QUILLOMAT_TEST_UPDATE_DELAY_MS").c_str()));
    q::shell::set_updater_settings(s);
    q::shell::run(q::testpage::assets(), std::move(hooks));
}
