// Test helper: loads the settings of $XDG_DATA_HOME and saves changes in a loop until it is killed. After each
// save it writes the saved counter as one line on stdout, so the test knows which saves completed.
#include <unistd.h>

#include <string>

#include "settings/store.h"

int main() {
    q::settings::load_settings();
    if (!q::settings::settings_loaded()) return 2;
    for (;;) {
        std::uint64_t saved = 0;
        auto st = q::settings::update_settings([&saved](q::settings::Settings& s) {
            s.correctionsApplied += 1;
            saved = s.correctionsApplied;
            // Vary the file's length so a torn write could not pass as a complete one.
            s.customVocabulary.assign(saved % 40, std::string(saved % 17 + 1, 'w'));
        });
        if (!st) return 3;
        const std::string line = std::to_string(saved) + "\n";
        if (::write(STDOUT_FILENO, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 4;
    }
}
