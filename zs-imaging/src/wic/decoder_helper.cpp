/*
 * Gets a file's frame from a separate process over a Unix socket pair, with both ends of the
 * protocol side by side. On the program side a decode takes an idle helper or spawns one, sends a
 * header together with the file's descriptor, checks the reply, then reads profile and pixels in
 * that order. The list of idle helpers is shared between threads under g_pool_lock. A helper
 * returns to it while its stream stands at a message boundary; a broken exchange ends the process
 * instead. The helper side loops over requests on descriptor 3 until the socket closes.
 */
#include "decoder_helper.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stddef.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "file_io.hpp"
#include "untrusted.hpp"
#include "zs/win32/file_primitives.hpp"
#include "zs/win32/seams.hpp"

extern char** environ;

namespace zs::wic {
namespace {

constexpr int kHelperSocket = 3;
constexpr uint32_t kReplyMagic = 0x5a53'4831;  // "ZSH1"
constexpr size_t kWarmHelpers = 4;
// The time a helper has for its reply: a 24-megapixel JPEG XR (5.7 MB lossy,
// 20 MB near-lossless) decodes in 1.1 to 1.9 s of CPU and 2.4 to 2.9 s on a machine
// loaded three times over; the bound leaves twice that and more, so a helper that
// hangs gives its decode thread back within seconds.
constexpr long long kReplyBaseMs = 3000;
// Counted in whole MiB of the file: 5.7 MB is 5 MiB and gets 3000 + 5 * 500 = 5500 ms. The cap of
// 20000 ms is reached at 34 MiB.
constexpr long long kReplyMsPerMiB = 500;
constexpr long long kReplyMaxMs = 20000;
constexpr uint64_t kMaxReplyData = 1ull << 30;
constexpr uint32_t kMaxReplyProfile = 16u << 20;
constexpr uint64_t kMaxInput = 256ull << 20;

// Crosses the socket as raw memory in host byte order, so the program and the helper must be built
// with the same layout. The file's descriptor travels beside it as ancillary data.
struct RequestMsg {
  uint8_t pixels = 1;
  uint8_t has_min = 0;
  uint8_t pad[2] = {};
  uint32_t min_w = 0, min_h = 0;
  uint64_t size = 0;
};

// Precedes profile_size bytes of profile and then data_size bytes of samples. With ok at 0 nothing
// follows, and stage and code carry the failure.
struct ReplyMsg {
  uint32_t magic = kReplyMagic;
  uint32_t ok = 0;
  uint32_t stage = 0;
  uint32_t code = 0;
  uint32_t width = 0, height = 0;
  uint8_t colors = 0, alpha = 0, bits = 0, pad = 0;
  uint32_t profile_size = 0;
  uint64_t data_size = 0;
};

Failure stopped(std::string detail) { return Failure{Failure::stopped, kUnspecified, std::move(detail)}; }

// ---------------------------------------------------------------- program side

struct Helper {
  pid_t pid = -1;
  int sock = -1;
};

std::mutex g_pool_lock;
std::vector<Helper> g_idle;

// Closes the socket, kills the process and waits for it, so that no zombie stays behind. The reset
// at the end makes a second call on the same Helper do nothing.
void end_helper(Helper& h) {
  if (h.sock >= 0) ::close(h.sock);
  // The test matters for an empty Helper: kill with pid -1 would signal every process the program
  // may signal.
  if (h.pid > 0) {
    ::kill(h.pid, SIGKILL);
    while (::waitpid(h.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  h = Helper{};
}

std::optional<std::string> helper_path() {
  auto p = fio::beside_program(kDecoderHelperFile);
  return p ? std::optional<std::string>(p->string()) : std::nullopt;
}

// The program's copy of pair[1] is closed after the spawn; while it stayed open, a dead helper
// would not show as end of file and the reader would wait out its deadline.
std::optional<Helper> spawn_helper() {
  auto path = helper_path();
  if (!path || ::access(path->c_str(), X_OK) != 0) return std::nullopt;
  int pair[2];
  // Close-on-exec keeps the program's end out of helpers spawned later. A helper holding another's
  // socket would keep it open after the program is gone. The dup2 below gives the child a
  // descriptor 3 without that flag.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pair[1], kHelperSocket);
  char* argv[] = {const_cast<char*>(path->c_str()), nullptr};
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, path->c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pair[1]);
  if (rc != 0) {
    ::close(pair[0]);
    return std::nullopt;
  }
  return Helper{pid, pair[0]};
}

// The lock covers just the list, so a slow spawn does not hold up other threads. A Helper with pid
// -1 tells the caller that none could be started.
Helper take_helper() {
  {
    std::lock_guard lock(g_pool_lock);
    if (!g_idle.empty()) {
      Helper h = g_idle.back();
      g_idle.pop_back();
      return h;
    }
  }
  return spawn_helper().value_or(Helper{});
}

void give_back(Helper h) {
  std::lock_guard lock(g_pool_lock);
  if (g_idle.size() < kWarmHelpers) {
    g_idle.push_back(h);
    return;
  }
  end_helper(h);
}

// One request header with room for the descriptor it carries.
struct FdMessage {
  // msg points at iov and control inside this same object, so a copy would point into the
  // original; hence the deleted copies. The RequestMsg is referenced too and must outlive the
  // message.
  iovec iov{};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  explicit FdMessage(RequestMsg& m) : iov{&m, sizeof m} {
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
  }
  FdMessage(const FdMessage&) = delete;
  FdMessage& operator=(const FdMessage&) = delete;
};

bool send_request(int sock, int fd, RequestMsg m) {
  FdMessage fm(m);
  msghdr& msg = fm.msg;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof(int));
  std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
  for (;;) {
    ssize_t n = ::sendmsg(sock, &msg, MSG_NOSIGNAL);
    if (n == ssize_t(sizeof m)) return true;
    if (n < 0 && errno == EINTR) continue;
    return false;
  }
}

// Reads exactly `len` bytes before `deadline`.
bool read_exact(int sock, void* out, size_t len, std::chrono::steady_clock::time_point deadline) {
  auto* p = static_cast<uint8_t*>(out);
  while (len > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd pfd{sock, POLLIN, 0};
    int r = ::poll(&pfd, 1, int(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    ssize_t n = ::read(sock, p, len);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    len -= size_t(n);
  }
  return true;
}

// A failure the helper reports itself leaves the stream in step, so that helper can be used again.
// Once a reply is malformed or cut, unread bytes may remain, which is why those paths return
// "stopped" and decode_in_helper then ends the process.
FrameResult exchange(Helper& h, const Source& src, const Request& req) {
  RequestMsg m;
  m.pixels = req.pixels ? 1 : 0;
  if (req.min_size) {
    m.has_min = 1;
    m.min_w = req.min_size->first;
    m.min_h = req.min_size->second;
  }
  m.size = src.size;
  if (!send_request(h.sock, src.fd, m)) return std::unexpected(stopped("request not taken"));
  long long timeout = seams::test_int("decoder_helper_timeout_ms")
                          .value_or(std::min(kReplyMaxMs, kReplyBaseMs + kReplyMsPerMiB * (long long)(src.size >> 20)));
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
  ReplyMsg r;
  if (!read_exact(h.sock, &r, sizeof r, deadline) || r.magic != kReplyMagic)
    return std::unexpected(stopped("no reply"));
  if (!r.ok) {
    // Checked before the cast, so a number beyond the last stage does not become a Failure::Stage.
    if (r.stage > Failure::zero_size) return std::unexpected(stopped("bad stage"));
    return std::unexpected(Failure{Failure::Stage(r.stage), r.code, "helper"});
  }
  const uint64_t channels = uint64_t(r.colors) + (r.alpha ? 1 : 0);
  // The size is worked out from the announced shape and must match data_size exactly: 64 x 64 with
  // 3 colours at 8 bits is 12288 bytes. A header-only request must bring 0. This comes before the
  // buffers are allocated from the reply's numbers.
  const uint64_t want = req.pixels ? uint64_t(r.width) * r.height * channels * (r.bits > 8 ? 2 : 1) : 0;
  if (r.profile_size > kMaxReplyProfile || r.data_size > kMaxReplyData || r.data_size != want ||
      (r.colors != 1 && r.colors != 3) || (r.bits != 8 && r.bits != 16))
    return std::unexpected(stopped("bad reply"));
  Frame f;
  f.codec = "jxr";
  f.width = r.width;
  f.height = r.height;
  f.colors = r.colors;
  f.alpha = r.alpha != 0;
  f.bits = r.bits;
  f.format = f.colors == 1 && !f.alpha ? "8bppGray" : format_name(3, f.alpha, 8);
  if (r.profile_size > 0) {
    std::vector<uint8_t> p(r.profile_size);
    if (!read_exact(h.sock, p.data(), p.size(), deadline)) return std::unexpected(stopped("cut reply"));
    f.profile = std::move(p);
  }
  f.data.resize(size_t(r.data_size));
  if (r.data_size > 0 && !read_exact(h.sock, f.data.data(), f.data.size(), deadline))
    return std::unexpected(stopped("cut reply"));
  return f;
}

// ---------------------------------------------------------------- helper side

// One request: its header and the descriptor it carries, or -1 at the end.
int receive(RequestMsg& m) {
  FdMessage fm(m);
  msghdr& msg = fm.msg;
  ssize_t n;
  do n = ::recvmsg(kHelperSocket, &msg, 0);
  while (n < 0 && errno == EINTR);
  // A closed socket reads as 0 bytes and lands here too, which is how an idle helper learns that
  // the program has let it go.
  if (n != ssize_t(sizeof m)) return -1;
  cmsghdr* c = CMSG_FIRSTHDR(&msg);
  if (!c || c->cmsg_type != SCM_RIGHTS || c->cmsg_len != CMSG_LEN(sizeof(int))) return -1;
  int fd = -1;
  std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
  return fd;
}

}  // namespace

FrameResult decode_in_helper(const Source& src, const Request& req) {
  Helper h = take_helper();
  if (h.pid <= 0) return std::unexpected(Failure{Failure::decoder, kComponentNotFound, "no decoder helper"});
  auto r = exchange(h, src, req);
  // Other failures concern the file and not the process, so the helper goes back to the pool after
  // them.
  if (!r && r.error().stage == Failure::stopped) {
    end_helper(h);
    return r;
  }
  give_back(h);
  return r;
}

void reset_decoder_helpers() {
  std::lock_guard lock(g_pool_lock);
  for (auto& h : g_idle) end_helper(h);
  g_idle.clear();
}

int decoder_helper_main(HelperDecode decode) {
  // What a test makes the helper do with each request: abort, spin, hang
  // without spinning, try to open a file (which the filter forbids), or break
  // the reply: a wrong magic, a stage no failure has, sizes past the limits,
  // a frame cut short.
  const std::string trial = seams::test_value("decoder_helper").value_or("");
  ::signal(SIGPIPE, SIG_IGN);
  // The limits and the filter are in place before the first request is received. If the filter
  // cannot be installed the helper exits with 70 and decodes nothing.
  sandbox::limit_untrusted(0);
  if (!sandbox::install_filter()) return 70;
  // From here on the process ends by end_now: exit hooks would make forbidden calls.
  for (;;) {
    RequestMsg m;
    int fd = receive(m);
    if (fd < 0) sandbox::end_now(0);
    std::vector<uint8_t> bytes;
    // An oversized file is answered with a read failure below and the helper lives on. So is a
    // file that has shrunk since its size was taken: pread then returns 0.
    bool read_ok = m.size <= kMaxInput;
    if (read_ok) bytes.resize(size_t(m.size));
    for (size_t done = 0; read_ok && done < bytes.size();) {
      // A passed descriptor shares its file offset with the program's, so the position is given
      // explicitly and the program's offset stays where it was.
      ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, off_t(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) read_ok = false;
      else done += size_t(n);
    }
    ::close(fd);
    if (trial == "abort") ::abort();
    if (trial == "spin")
      for (volatile unsigned i = 0;; i = i + 1) {
      }
    if (trial == "open") (void)::open("/etc/hostname", O_RDONLY);
    if (trial == "hang")
      for (char c;;) (void)!::read(kHelperSocket, &c, 1);
    if (trial == "magic" || trial == "stage" || trial == "huge" || trial == "cut") {
      ReplyMsg bad;
      if (trial == "magic") bad.magic = 0x4e4f5045;
      if (trial == "stage") bad.stage = 99;
      if (trial == "huge" || trial == "cut") {
        bad.ok = 1;
        bad.width = trial == "huge" ? 1u << 20 : 64;
        bad.height = trial == "huge" ? 1u << 20 : 64;
        bad.colors = 3;
        bad.bits = 8;
        // For "huge" this is 3 * 2^40 bytes, past the 2^30 limit. For "cut" it is 12288 bytes, of
        // which at most 100 are sent before the process ends.
        bad.data_size = uint64_t(bad.width) * bad.height * 3;
      }
      (void)write_all(kHelperSocket, std::as_bytes(std::span(&bad, 1)));
      if (trial == "cut")
        (void)write_all(kHelperSocket, std::as_bytes(std::span(bytes.data(), std::min<size_t>(bytes.size(), 100))));
      sandbox::end_now(0);
    }
    Request req;
    req.pixels = m.pixels != 0;
    if (m.has_min) req.min_size = std::pair{m.min_w, m.min_h};
    FrameResult r = read_ok ? decode(bytes, req) : std::unexpected(header_failure("read"));
    ReplyMsg reply;
    if (!r) {
      reply.stage = uint32_t(r.error().stage);
      reply.code = r.error().code;
      if (!write_all(kHelperSocket, std::as_bytes(std::span(&reply, 1)))) sandbox::end_now(0);
      continue;
    }
    reply.ok = 1;
    reply.width = r->width;
    reply.height = r->height;
    reply.colors = r->colors;
    reply.alpha = r->alpha ? 1 : 0;
    reply.bits = r->bits;
    // The order of the writes below, header, profile, samples, must match the order in which
    // exchange reads them.
    reply.profile_size = r->profile ? uint32_t(r->profile->size()) : 0;
    reply.data_size = r->data.size();
    if (!write_all(kHelperSocket, std::as_bytes(std::span(&reply, 1)))) sandbox::end_now(0);
    if (r->profile && !write_all(kHelperSocket, std::as_bytes(std::span(*r->profile)))) sandbox::end_now(0);
    if (!r->data.empty() && !write_all(kHelperSocket, std::as_bytes(std::span(r->data)))) sandbox::end_now(0);
  }
}

}  // namespace zs::wic
