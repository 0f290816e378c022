#pragma once
// The table of the program's own commands whose bodies exist in this build, and its registration with the
// shell's bridge. A name that is not in the table is answered by the bridge as an unknown command.
#include <functional>

#include "shell/dispatcher.h"
#include "shell/shell_commands.h"

namespace q::shell {

CommandTable command_table(ShellServices services);

// At start-up, before the windows exist: the live table, with the start-up sequence's engine load.
void register_command_table(std::function<void()> load_engine);

}  // namespace q::shell
