#pragma once
// The confinement of a process that decodes untrusted files: resource limits and
// a seccomp filter that leaves reading, writing, seeking and memory calls. Standard
// library and Linux headers only, so small executables compile it in.
#include <sys/resource.h>

namespace zs::sandbox {

void limit(int resource, rlim_t value);

// Address space (not under ASan), CPU time, no core file, few descriptors, and
// files written no larger than `file_size` bytes.
void limit_untrusted(rlim_t file_size);

// After this, any other system call ends the process (SIGSYS). False when the
// filter could not be installed.
bool install_filter();

// Ends the process at once (exit_group), past the runtime's exit hooks: a
// sanitizer's leak check at exit makes calls the filter forbids.
[[noreturn]] void end_now(int code);

}  // namespace zs::sandbox
