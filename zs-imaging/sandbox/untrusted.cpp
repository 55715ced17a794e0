/*
 * Confines the calling process in two independent steps, resource limits and a system call filter,
 * and offers an exit that works under both. The filter is a list of permitted calls, and whatever
 * is not on it kills the process. Neither step can be undone by an unprivileged process, so files
 * and other resources that need forbidden calls must be opened beforehand.
 */
#include "untrusted.hpp"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace zs::sandbox {

// Sets the soft and the hard limit alike, so an unprivileged process cannot raise it again.
void limit(int resource, rlim_t value) {
  rlimit rl{value, value};
  ::setrlimit(resource, &rl);
}

void limit_untrusted(rlim_t file_size) {
#if !defined(__SANITIZE_ADDRESS__)
  // 4 GiB; the cast comes first because the shift would overflow an int.
  limit(RLIMIT_AS, rlim_t(4) << 30);
#endif
  limit(RLIMIT_CPU, 30);
  limit(RLIMIT_FSIZE, file_size);
  limit(RLIMIT_CORE, 0);
  // Caps the numbers of new descriptors at 0 to 7; higher ones already open stay usable.
  limit(RLIMIT_NOFILE, 8);
}

// On a match the next instruction allows the call; otherwise it is skipped and the next test
// follows.
#define ZS_ALLOW(nr) BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (nr), 0, 1), BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW)

bool install_filter() {
#if defined(__x86_64__)
  // The architecture is tested first, because call numbers mean different calls on different
  // architectures.
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      ZS_ALLOW(SYS_read),
      ZS_ALLOW(SYS_pread64),
      ZS_ALLOW(SYS_write),
      ZS_ALLOW(SYS_writev),
      ZS_ALLOW(SYS_recvmsg),
      ZS_ALLOW(SYS_sendmsg),
      ZS_ALLOW(SYS_close),
      ZS_ALLOW(SYS_fstat),
      ZS_ALLOW(SYS_newfstatat),
      ZS_ALLOW(SYS_lseek),
      ZS_ALLOW(SYS_mmap),
      ZS_ALLOW(SYS_munmap),
      ZS_ALLOW(SYS_mremap),
      ZS_ALLOW(SYS_mprotect),
      ZS_ALLOW(SYS_madvise),
      ZS_ALLOW(SYS_brk),
      ZS_ALLOW(SYS_futex),
      ZS_ALLOW(SYS_sched_yield),
      ZS_ALLOW(SYS_getrandom),
      ZS_ALLOW(SYS_clock_gettime),
      ZS_ALLOW(SYS_rt_sigreturn),
      ZS_ALLOW(SYS_rt_sigprocmask),
      ZS_ALLOW(SYS_getpid),
      ZS_ALLOW(SYS_gettid),
      ZS_ALLOW(SYS_tgkill),
      ZS_ALLOW(SYS_exit),
      ZS_ALLOW(SYS_exit_group),
#if defined(__SANITIZE_ADDRESS__)
      ZS_ALLOW(SYS_sigaltstack),  // ASan reads the signal stack before every call that does not return
#endif
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
  };
  sock_fprog prog{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  // The kernel demands this flag before an unprivileged process may install a filter.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return false;
  return ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &prog) == 0;
#else
  return false;
#endif
}
#undef ZS_ALLOW

void end_now(int code) {
  ::syscall(SYS_exit_group, code);
  __builtin_unreachable();
}

}  // namespace zs::sandbox
