// The program with its real command table and the test page, pointed at a language-model server the test
// runs: QUILLOMAT_REFORMAT_PROBE_LLM names the socket both endpoints use. The probe line protocol
// (support/probe.h) lets the test evaluate scripts in a window.
#include <cstdlib>

#include "app/assets.h"
#include "formatting/llm_client.h"
#include "shell/run.h"
#include "support/probe.h"

namespace q::testpage {
q::app::EmbeddedAssets assets();
}

int main() {
    q::shell::StartupHooks hooks;
    q::probe::attach(hooks);
    // Published before anything can format, the way the server start-up publishes its sockets.
    if (const char* socket = std::getenv("QUILLOMAT_REFORMAT_PROBE_LLM"))
        q::formatting::set_llm_endpoints(socket, socket);
    hooks.speech_model_ready = [] { return false; };
    q::shell::run(q::testpage::assets(), std::move(hooks));
}
