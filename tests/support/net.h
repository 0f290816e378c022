#pragma once
// Loopback helpers for tests that start servers.

namespace q::testing {

// A TCP port on 127.0.0.1 that was free a moment ago (the kernel picks it), or 0 on failure.
// Another process may take it before the caller binds it; callers that can retry should.
int free_loopback_port();

}  // namespace q::testing
