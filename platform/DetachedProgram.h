#pragma once

#include <string>
#include <vector>

// Programs that the module starts and leaves running (the file manager).
namespace platform {

// Starts program with args, detached: found on $PATH when its name holds no "/", in a session of
// its own and no child of this process (nothing is left to reap), with this process's standard
// input, output and error and no other descriptor of it, so that nothing this process holds open
// (the web engine's sockets among them) stays open for as long as the program runs. It starts with
// every signal's default action and no signal blocked, whatever this process ignores or handles and
// the calling thread blocks. Its argument list reaches it as it is; no shell sees it. True when the
// program was started (its exec succeeded); false when it cannot be found or started. Any thread;
// the calling thread has every signal blocked while it forks. Returns once the program has been
// started or has failed to start.
bool StartDetachedProgram(const std::string& program, const std::vector<std::string>& args);

}  // namespace platform
