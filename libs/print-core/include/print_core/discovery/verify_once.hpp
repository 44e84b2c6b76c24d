// One verification per host in one discovery run. The known hosts, the sweep and the late
// verification all climb the host ladder; a host that two of them list (a known host that did
// not verify goes on to the sweep, and every known host to the late list) is verified once, and
// the later phase takes the routes of that verification.
#pragma once

#include "print_core/discovery/verify_host.hpp"

namespace tolv {

// A verifier that runs `verifier` once per host key (host_key: trimmed, no trailing dots, ASCII
// lower case) for as long as it or a copy lives. A later call for the same key returns the
// routes of the first call, waiting for them while that call still runs; its own time-outs are
// not used. A first call that fails or is cancelled leaves no routes to the later ones. Copies
// share one memory; calls may come from any thread.
HostVerifier verify_each_host_once(HostVerifier verifier);

}  // namespace tolv
