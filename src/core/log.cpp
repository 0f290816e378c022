#include "core/log.h"

#include <atomic>
#include <cstdio>
#include <mutex>

namespace q::log {
namespace {

std::atomic<Sink*> g_sink{nullptr};
std::mutex g_write;

void emit(bool is_error, std::string_view text) {
    std::string line = "[quillomat] ";
    line += text;
    if (Sink* sink = g_sink.load()) {
        sink->line(is_error, line);
        return;
    }
    line += '\n';
    // One locked write per line keeps lines whole when several threads log at once, and flushing each line
    // keeps the order between stdout and stderr readable when both go to the same terminal.
    std::lock_guard lock(g_write);
    std::FILE* stream = is_error ? stderr : stdout;
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fflush(stream);
}

}  // namespace

void info(std::string_view line) { emit(false, line); }
void error(std::string_view line) { emit(true, line); }

long long ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

void set_sink(Sink* sink) { g_sink.store(sink); }

}  // namespace q::log
