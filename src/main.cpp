#include "core/log.h"

int main() {
    q::log::info("starting");
    return 0;
}
