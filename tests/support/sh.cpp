/*
 * Collects a command's output through a pipe in pieces of up to 4096 bytes until the stream ends.
 */
#include "support/sh.h"

#include <cstdio>

namespace q::testing {

std::string sh(const std::string& cmd) {
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

}  // namespace q::testing
