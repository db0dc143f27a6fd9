#pragma once
// Registry access for tests only; no program code calls this.

namespace twk::detail {

// Forgets every record and a deferred start step that has not run, and sets the
// selected index back to 0. Pointers from listBackends and currentBackend dangle
// afterwards.
void resetBackendRegistry();

} // namespace twk::detail
