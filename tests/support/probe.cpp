/*
 * Lets a test drive the running program by lines on standard input and follow it by lines on
 * standard output. Once setup is done, a detached thread reads the input; the caller's own verb
 * handler sees each line first, on that thread, and what it declines is posted to the main thread
 * for the web views. Script results arrive later through a callback, under the id the request
 * gave, so a test can match them up.
 */
#include "support/probe.h"

#include <unistd.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <thread>

#include "core/events.h"
#include "core/json.h"
#include "platform/webview_shell.h"
#include "shell/app.h"

namespace q::probe {

void say(const std::string& line) {
    // One write for the whole line, newline included, with no stream buffer to hold it back.
    std::string out = "probe: " + line + "\n";
    (void)!write(STDOUT_FILENO, out.data(), out.size());
}

// Field 22 of /proc/self/stat is the start time in clock ticks since boot; /proc/uptime is now.
long long ms_since_process_start() {
    std::ifstream stat("/proc/self/stat");
    std::string all((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name in field 2 may hold spaces or brackets, so counting starts after the last
    // ')', at field 3.
    std::istringstream rest(all.substr(all.rfind(')') + 2));
    std::string field;
    unsigned long long start_ticks = 0;
    for (int i = 3; i <= 22 && rest >> field; ++i) {
        if (i == 22) start_ticks = std::stoull(field);
    }
    std::ifstream uptime("/proc/uptime");
    double up = 0;
    uptime >> up;
    // With 100 ticks a second, a start of 5000 ticks is 50000 ms; an uptime of 50.25 s then gives
    // 250.
    return static_cast<long long>(up * 1000.0) - static_cast<long long>(start_ticks * 1000 / sysconf(_SC_CLK_TCK));
}

namespace {

std::string now_field(bool timed) { return timed ? " " + std::to_string(ms_since_process_start()) : ""; }

// On the main thread, where the web views live.
void run_page_verb(const std::string& line, bool timed_eval) {
    std::istringstream in(line);
    std::string verb;
    in >> verb;
    if (verb == "eval") {
        std::string id, label, body;
        in >> id >> label;
        std::getline(in, body);
        q::platform::call_async_script(label, body, [id, timed_eval](q::Result<std::string> r) {
            say("eval " + id + now_field(timed_eval) + (r ? " ok " + *r : " err " + r.error()));
        });
    } else if (verb == "load") {
        std::string label, uri;
        in >> label >> uri;
        q::platform::load_uri(label, uri);
    } else if (verb == "html") {
        std::string label, base, html;
        in >> label >> base;
        std::getline(in, html);
        q::platform::load_html(label, html, base);
    }
}

}  // namespace

namespace {

struct PrintingSink final : q::events::Sink {
    void emit(std::string_view name, const q::json::Value& payload) override {
        say("event " + std::string(name) + " " + q::json::write_compact(payload));
        q::shell::emit_event(std::string(name), payload);
    }
};

}  // namespace

// The sink goes in before the earlier hook runs, so whichever of this and attach is called first,
// it is in place before input is read.
void print_events(q::shell::StartupHooks& hooks) {
    hooks.after_setup = [before = std::move(hooks.after_setup)] {
        static PrintingSink sink;
        q::events::set_sink(&sink);
        if (before) before();
    };
}

void attach(q::shell::StartupHooks& hooks, Timing timing, OwnVerb own) {
    say("started " + std::to_string(getpid()));
    hooks.page_loaded = [timing](const std::string& label) { say("loaded " + label + now_field(timing.loaded)); };
    hooks.after_setup = [before = std::move(hooks.after_setup), timing, own = std::move(own)] {
        if (before) before();
        std::thread([timing, own] {
            for (std::string line; std::getline(std::cin, line);) {
                std::istringstream in(line);
                std::string verb;
                in >> verb;
                // The handler may read on from `in`: a declined line is parsed afresh from its
                // full text.
                if (own && own(verb, in)) continue;
                q::platform::post_to_main([line, timing] { run_page_verb(line, timing.eval); });
            }
        }).detach();
    };
}

bool emit_verb(const std::string& verb, std::istringstream& rest) {
    if (verb != "emit") return false;
    std::string name, text;
    rest >> name;
    std::getline(rest, text);
    auto payload = json::parse_strict(text);
    if (!payload) {
        say("emit bad " + payload.error());
        // Still true, since the verb was recognised and must not go on to the page verbs.
        return true;
    }
    events::emit(name, *payload);
    return true;
}

}  // namespace q::probe
