#pragma once

namespace shell {

// Gives the calling thread a lower scheduling priority (nice 10), so that work run beside the
// window on every core never keeps the window's own thread waiting for a core. Threads the
// calling thread starts afterwards inherit it. Does nothing where the system refuses.
void LowerThreadPriority();

} // namespace shell
