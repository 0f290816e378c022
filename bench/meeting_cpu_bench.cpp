// CPU cost of a meeting recording, with the overlay bar shown and the manager open on its Meetings view, on the
// test desktop (run it inside the test desktop: scripts/in-desktop.sh <build>/desktop-run
// <build>/bench/q_meeting_cpu_bench [SECONDS]). The program as main.cpp wires it (the views probe) runs on a
// scratch home with the generated speech model; the CPU time of its process and of every process under it (the
// web processes of both pages) is read from /proc over SECONDS (default 60) of idling, then over the same time
// of recording a meeting. Figures are percent of one core. A second argument names another build of the probe,
// to compare front ends.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../tests/shell/child.h"
#include "../tests/ui_in_program/page.h"
#include "support/poll.h"
#include "support/scratch_home.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using q::testing::Child;
using q::testing::Page;

struct ProcTimes {
    std::string name;
    long long ticks = 0;  // user + system, in clock ticks
};

// Every process under `root` (itself included) with its CPU time so far.
std::map<pid_t, ProcTimes> tree_times(pid_t root) {
    std::map<pid_t, pid_t> parent;
    std::map<pid_t, ProcTimes> all;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string dir = entry.path().filename().string();
        if (dir.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), {});
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 2));
        std::string field;
        std::vector<std::string> f;  // from the state on: f[0] state, f[1] ppid, f[11] utime, f[12] stime
        while (rest >> field && f.size() < 13) f.push_back(field);
        if (f.size() < 13) continue;
        const pid_t pid = std::stoi(dir);
        parent[pid] = std::stoi(f[1]);
        all[pid] = {stat.substr(open + 1, close - open - 1), std::stoll(f[11]) + std::stoll(f[12])};
    }
    std::map<pid_t, ProcTimes> out;
    for (const auto& [pid, times] : all) {
        for (pid_t p = pid; p > 1; p = parent.count(p) ? parent[p] : 0) {
            if (p == root) {
                out[pid] = times;
                break;
            }
        }
    }
    return out;
}

struct Usage {
    double program = 0;  // percent of one core
    double pages = 0;
    std::map<std::string, double> by_name;
};

// CPU used by the program and by what runs under it over `span`.
Usage measure(pid_t root, std::chrono::seconds span) {
    const auto before = tree_times(root);
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(span);
    const auto after = tree_times(root);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double tick = static_cast<double>(::sysconf(_SC_CLK_TCK));
    Usage u;
    for (const auto& [pid, times] : after) {
        const auto was = before.find(pid);
        const long long used = times.ticks - (was == before.end() ? 0 : was->second.ticks);
        const double percent = 100.0 * static_cast<double>(used) / tick / wall;
        (pid == root ? u.program : u.pages) += percent;
        u.by_name[times.name] += percent;
    }
    return u;
}

void report(const char* what, const Usage& u) {
    std::printf("%s: program %.1f %%, under it %.1f %%, in all %.1f %% of one core (", what, u.program, u.pages,
                u.program + u.pages);
    bool first = true;
    for (const auto& [name, percent] : u.by_name) {
        std::printf("%s%s %.1f", first ? "" : ", ", name.c_str(), percent);
        first = false;
    }
    std::printf(")\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    const auto span = std::chrono::seconds(argc > 1 ? std::atoi(argv[1]) : 60);
    q::testing::ScratchHome home("cpu-bench");
    home.settings(R"({"firstRunComplete": true})");
    home.model(std::string(QUILLOMAT_BENCH_DATA) + "/tiny-whisper.bin", "ggml-base.en.bin");
    Child program({argc > 2 ? argv[2] : QUILLOMAT_VIEWS_PROBE}, home.env());
    Page page(program);
    auto fail = [&](const char* why) {
        std::fprintf(stderr, "meeting_cpu_bench: %s\n", why);
        for (const auto& l : program.lines()) std::fprintf(stderr, "  %s\n", l.c_str());
        std::fprintf(stderr, "%s", program.stderr_text().c_str());
        return 1;
    };
    auto log_line = [&](const std::string& prefix) {
        return program.wait_line([&](const std::string& l) { return l.starts_with("[quillomat] " + prefix); }, 60s)
            .has_value();
    };
    auto manager = [&](const std::string& body) {
        auto a = page.eval("manager", body);
        return a.error.empty() ? a.value : q::json::Value(nullptr);
    };
    auto shows = [&](const std::string& body) {
        return q::testing::poll_until(30s, [&] { return manager(body) == q::json::Value(true); }, 100ms);
    };

    if (!log_line("whisper warmed")) return fail("the speech model did not load");
    program.send("show-manager");
    if (!program.wait_line([](const std::string& l) { return l == "probe: manager shown"; }, 20s))
        return fail("the manager did not open");
    if (!shows("const b = [...document.querySelectorAll('.nav button')].find((x) => x.textContent === 'Meetings');"
               "if (!b) return false; b.click(); return true;"))
        return fail("no Meetings entry");
    if (!shows("return !!document.querySelector('.meeting__start button');")) return fail("the Meetings view did not load");
    // The overlay bar is shown from the start; let both pages settle after loading.
    std::this_thread::sleep_for(5s);
    report("idle", measure(program.pid(), span));

    if (!shows("const b = document.querySelector('.meeting__start button'); if (!b) return false; b.click(); return true;"))
        return fail("could not start a meeting");
    if (!shows("return !!document.querySelector('.meeting__live .meeting__dot');")) return fail("the recording did not start");
    std::this_thread::sleep_for(2s);
    const Usage recording = measure(program.pid(), span);
    report("recording", recording);
    // The page kept showing the recording: its clock has run through the span.
    if (!shows("const t = document.querySelector('.meeting__live .card__title')?.textContent ?? '';"
               "const m = /^Recording · (\\d+):(\\d\\d)$/.exec(t); return !!m && Number(m[1]) * 60 + Number(m[2]) >= " +
               std::to_string(span.count()) + ";"))
        return fail("the live clock did not run");

    // The meeting is thrown away, as Cancel and its confirmation would.
    manager("await window.__QUILLOMAT__.invoke('cancel_meeting', {}); return true;");
    return 0;
}
