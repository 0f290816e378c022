/*
 * Function-local statics build each flag on first call, whatever the order of static
 * initialization.
 */
#include "shell/flags.h"

namespace q::shell {

std::atomic<bool>& dictation_enabled_flag() {
    static std::atomic<bool> flag{false};
    return flag;
}

std::atomic<bool>& dictation_paused_flag() {
    static std::atomic<bool> flag{false};
    return flag;
}

}  // namespace q::shell
