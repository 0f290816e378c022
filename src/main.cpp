#include "app/bundled_assets.h"
#include "shell/run.h"

int main() { q::shell::run(q::app::bundled_assets()); }
