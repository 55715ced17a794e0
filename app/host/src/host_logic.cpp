/*
 * Supports a desktop host process around its window system calls. A hash of the work root can be
 * folded into the app identifier, which then names the data, cache and config folders. Window
 * geometry is loaded from JSON and fitted to the current monitors, and the main window may be
 * shown cloaked first and revealed once. At startup a process either becomes the listener on a
 * Unix socket or hands its arguments and working directory to the process already listening, using
 * one shared message format. Scheme requests are answered through a reply object that also answers
 * when it is dropped.
 */
#include "zs/host/host_logic.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>

#include "zs/app/app_state.hpp"
#include "zs/win32/file_primitives.hpp"
#include "zs/win32/temp_folder.hpp"

namespace zs {

// ---- identifier ------------------------------------------------------------

namespace {
// b must stay between 1 and 63, because shifting a 64-bit value by 64 is undefined.
inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }
struct SipState {
  uint64_t v0 = 0x736f6d6570736575ULL, v1 = 0x646f72616e646f6dULL, v2 = 0x6c7967656e657261ULL,
           v3 = 0x7465646279746573ULL;
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  void block(uint64_t m) {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};
}  // namespace

// SipHash-1-3 over an 8-byte little-endian length followed by the value: one round per block,
// three at the end. The result names folders through isolation_suffix, so a change in any step
// sends existing work roots to different folders.
uint64_t work_root_hash(std::string_view value) {
  std::string msg(8, '\0');
  uint64_t len = value.size();
  for (int i = 0; i < 8; ++i) msg[i] = static_cast<char>((len >> (8 * i)) & 0xFF);
  msg.append(value);
  SipState s;  // keys are zero
  size_t full = msg.size() / 8 * 8;
  for (size_t i = 0; i < full; i += 8) {
    uint64_t m = 0;
    // The cast to uint8_t stops sign extension; where char is signed, a byte of 0x80 would
    // otherwise set all the higher bits of the block.
    for (int j = 0; j < 8; ++j) m |= uint64_t(static_cast<uint8_t>(msg[i + j])) << (8 * j);
    s.block(m);
  }
  // The last block holds the 0 to 7 leftover bytes, with the total length in its top byte. For
  // "abc" the message is 11 bytes: 8 go through the loop, then 11 lands in bits 56 to 63 and the
  // three letters in the low bytes.
  uint64_t last = uint64_t(msg.size() & 0xFF) << 56;
  for (size_t j = 0; full + j < msg.size(); ++j)
    last |= uint64_t(static_cast<uint8_t>(msg[full + j])) << (8 * j);
  s.block(last);
  s.v2 ^= 0xFF;
  for (int i = 0; i < 3; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string isolation_suffix(std::string_view value) {
  // The hex is not padded, so the suffix length varies: a hash of 0x2a gives ".isolated2a".
  return fmt::format(".isolated{:x}", work_root_hash(value));
}

// A null or empty work root leaves the base identifier unchanged.
std::string app_identifier_for(std::string_view base, const char* work_root_env) {
  std::string id(base);
  if (work_root_env != nullptr && *work_root_env != '\0') id += isolation_suffix(work_root_env);
  return id;
}

namespace {
fs::path xdg_dir(const char* var, const char* fallback) {
  const char* v = std::getenv(var);
  // A relative value is ignored and the fallback under HOME is used, so the result does not depend
  // on the current directory.
  if (v != nullptr && v[0] == '/') return v;
  const char* home = std::getenv("HOME");
  return fs::path(home != nullptr ? home : "/") / fallback;
}
}  // namespace

HostFolders host_folders(const std::string& identifier) {
  return {xdg_dir("XDG_DATA_HOME", ".local/share") / identifier,
          xdg_dir("XDG_CACHE_HOME", ".cache") / identifier,
          xdg_dir("XDG_CONFIG_HOME", ".config") / identifier / ".window-state.json"};
}

// ---- presentation ----------------------------------------------------------

std::optional<std::string> present_main_window(LaunchWindow& lw, std::string_view label,
                                               const PresentOps& ops) {
  // Returns nullopt on success, also when the window was already presented, and an error text
  // otherwise.
  if (label != "main") return std::string(kOnlyMainPresentsText);
  if (lw.presented) return std::nullopt;
  if (lw.cloaked) {
    if (auto err = ops.set_cloaked(false)) return err;
    // Cleared as soon as uncloaking works, so a retry after a failed show does not uncloak again.
    lw.cloaked = false;
  }
  auto visible = ops.is_visible();
  // An unknown visibility counts as hidden, so show is called in that case too.
  if (!visible || !*visible) {
    if (auto err = ops.show()) return err;
  }
  // Set only after the steps above succeed; an earlier error return leaves it false and a later
  // call can try again.
  lw.presented = true;
  if (ops.focus) ops.focus();
  return std::nullopt;
}

bool on_main_window_ready(LaunchWindow& lw, std::string_view label, const PresentOps& ops) {
  if (label != "main") return false;
  auto maximized = ops.is_maximized();
  if (maximized && *maximized) {
    // set_cloaked returns an error or nothing, so the negation means success. The maximized window
    // is then shown while cloaked, and present_main_window later lifts the cloak. If cloaking
    // fails, the window is not shown here.
    if (!ops.set_cloaked(true)) {
      lw.cloaked = true;
      (void)ops.show();
    }
  }
  return true;
}

void on_main_window_close(AppState& state, std::string_view label) {
  if (label != "main") return;
  // A sign-in waiting for the browser ends as cancelled (the flag set outside the lock).
  if (auto sign_in = abandon_job(state.jobs, JobGroup::sign_in)) sign_in->cancel_requested = true;
}

// ---- window state ----------------------------------------------------------

WindowStates read_window_states(const fs::path& file) {
  WindowStates out;
  std::ifstream in(file, std::ios::binary);
  if (!in) return out;
  // With exceptions turned off, bad JSON yields a discarded value that is not an object, so a
  // damaged file reads as no saved states.
  auto j = nlohmann::json::parse(in, nullptr, false);
  if (!j.is_object()) return out;
  for (auto& [label, v] : j.items()) {
    if (!v.is_object()) continue;
    WindowState s;
    // A missing key or a wrong type keeps the default of the field instead of rejecting the entry.
    auto num = [&](const char* k, int& dst) {
      if (v.contains(k) && v[k].is_number_integer()) dst = v[k].get<int>();
    };
    auto flag = [&](const char* k, bool& dst) {
      if (v.contains(k) && v[k].is_boolean()) dst = v[k].get<bool>();
    };
    num("width", s.width);
    num("height", s.height);
    num("x", s.x);
    num("y", s.y);
    flag("maximized", s.maximized);
    flag("decorated", s.decorated);
    flag("fullscreen", s.fullscreen);
    if (s.width > 0 && s.height > 0) out[label] = s;
  }
  return out;
}

bool write_window_states(const fs::path& file, const WindowStates& states) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const auto& [label, s] : states) {
    j[label] = {{"width", s.width},
                {"height", s.height},
                {"x", s.x},
                {"y", s.y},
                {"maximized", s.maximized},
                {"decorated", s.decorated},
                {"fullscreen", s.fullscreen}};
  }
  std::error_code ec;
  fs::create_directories(file.parent_path(), ec);
  std::random_device rd;
  // The temporary file sits in the target's own folder so that the rename stays on one file system
  // and replaces the old file in one step. A reader sees the old or the new content, not a
  // half-written one.
  fs::path tmp =
      file.parent_path() / fmt::format(".window-state-{:016x}.tmp", (uint64_t(rd()) << 32) | rd());
  {
    // The enclosing block closes the stream before the rename. A failure to create the folder
    // above shows up here as a failed open.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << j.dump();
    out.flush();
    if (!out) {
      fs::remove(tmp, ec);
      return false;
    }
  }
  fs::rename(tmp, file, ec);
  if (ec) {
    fs::remove(tmp, ec);
    return false;
  }
  return true;
}

// Raises the size to the minimum and keeps the position if the window overlaps some monitor by at
// least one pixel; touching edges do not count. Otherwise it is centred on the first monitor:
// 800x600 saved at x 3000 with a single 1920x1080 monitor at 0,0 moves to 560,240. With no
// monitors the position is kept.
Rect restored_rect(const WindowState& s, int min_width, int min_height,
                   const std::vector<Rect>& monitors) {
  Rect r{s.x, s.y, std::max(s.width, min_width), std::max(s.height, min_height)};
  bool on_monitor = false;
  for (const auto& m : monitors) {
    if (r.x < m.x + m.width && r.x + r.width > m.x && r.y < m.y + m.height && r.y + r.height > m.y)
      on_monitor = true;
  }
  if (!on_monitor && !monitors.empty()) {
    const Rect& m = monitors.front();
    r.x = m.x + (m.width - r.width) / 2;
    r.y = m.y + (m.height - r.height) / 2;
  }
  return r;
}

// ---- single instance -------------------------------------------------------

namespace {
void put_u32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// Consumes the four bytes only on success; a short input is left as it was.
bool get_u32(std::string_view& in, uint32_t& v) {
  if (in.size() < 4) return false;
  v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(static_cast<uint8_t>(in[i])) << (8 * i);
  in.remove_prefix(4);
  return true;
}
// Reads up to the limit or until the peer closes, each wait at most `timeout_ms`.
bool wait_readable(int fd, int timeout_ms) {
  // Waits without reading. A timeout or poll error gives false, while a hangup counts as ready so
  // that the following recv can see the end. A signal restarts the full timeout.
  pollfd p{fd, POLLIN, 0};
  int r;
  do r = ::poll(&p, 1, timeout_ms);
  while (r < 0 && errno == EINTR);
  return r > 0;
}
bool socket_address(const fs::path& path, sockaddr_un& addr) {
  std::string s = path.string();
  // An equal size is refused too, because the terminating zero must also fit.
  if (s.size() >= sizeof(addr.sun_path)) return false;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return true;
}
}  // namespace

// Layout is a count, then a length and bytes for each item, with cwd last. Args {"a"} and cwd "/"
// give count 2 and 14 bytes in total.
std::string encode_instance_message(const std::vector<std::string>& args, const std::string& cwd) {
  std::string out;
  put_u32(out, static_cast<uint32_t>(args.size() + 1));
  for (const auto& a : args) {
    put_u32(out, static_cast<uint32_t>(a.size()));
    out += a;
  }
  put_u32(out, static_cast<uint32_t>(cwd.size()));
  out += cwd;
  return out;
}

std::optional<std::pair<std::vector<std::string>, std::string>> decode_instance_message(
    std::string_view in) {
  if (in.size() > kInstanceMessageLimit) return std::nullopt;
  uint32_t count;
  // A count of zero is refused because the working directory must be present as the last item.
  if (!get_u32(in, count) || count == 0) return std::nullopt;
  std::vector<std::string> items;
  // No space is reserved from count: each item uses up at least four input bytes, so a huge count
  // soon fails on the short input.
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t len;
    if (!get_u32(in, len) || len > in.size()) return std::nullopt;
    items.emplace_back(in.substr(0, len));
    in.remove_prefix(len);
  }
  if (!in.empty()) return std::nullopt;
  std::string cwd = std::move(items.back());
  items.pop_back();
  return std::make_pair(std::move(items), std::move(cwd));
}

std::optional<fs::path> instance_folder() {
  const char* run = std::getenv("XDG_RUNTIME_DIR");
  if (run != nullptr && run[0] == '/') {
    std::error_code ec;
    if (fs::is_directory(run, ec)) return fs::path(run);
  }
  auto tmp = private_temp_folder();
  if (tmp) return *tmp;
  return std::nullopt;
}

InstanceClaim claim_single_instance(const fs::path& dir, const std::string& identifier,
                                    const std::vector<std::string>& args, const std::string& cwd) {
  InstanceClaim claim;
  fs::path lock_path = dir / (identifier + ".lock");
  fs::path sock_path = dir / (identifier + ".sock");
  sockaddr_un addr;
  if (!socket_address(sock_path, addr)) {
    claim.note = "single-instance socket path is too long";
    return claim;
  }
  // The lock covers everything from the connect attempt to listen. Without it, two processes
  // starting together could both find no listener, and one would unlink the socket the other had
  // just bound. Closing lock_fd releases it.
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) {
    claim.note = fmt::format("single-instance lock: {}", std::strerror(errno));
    return claim;
  }
  while (::flock(lock_fd, LOCK_EX) < 0 && errno == EINTR) {
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    // A connection alone proves little, since the kernel can queue it before the listener accepts.
    // The role changes only when an acknowledgement byte arrives; its value is not checked.
    // Shutting down the write side marks the end of the message, so the receiver need not wait for
    // its timeout.
    claim.role = InstanceRole::no_answer;
    std::string msg = encode_instance_message(args, cwd);
    char ack = 0;
    if (msg.size() <= kInstanceMessageLimit && write_all(fd, msg, WriteTo::socket)) {
      ::shutdown(fd, SHUT_WR);
      if (wait_readable(fd, 5000) && ::recv(fd, &ack, 1, 0) == 1)
        claim.role = InstanceRole::handed_over;
    }
    if (claim.role == InstanceRole::no_answer) claim.note = "the running instance did not answer";
    ::close(fd);
    ::close(lock_fd);
    return claim;
  }
  if (fd >= 0) {
    ::unlink(sock_path.c_str());  // stale: nobody listens
    // The socket file is created with 0777 & ~0177 = 0600, leaving no moment with wider access.
    // The umask belongs to the whole process, so it is put back right after bind.
    mode_t old = ::umask(0177);
    int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::umask(old);
    if (rc == 0 && ::chmod(sock_path.c_str(), 0600) == 0 && ::listen(fd, 8) == 0) {
      // The open descriptor passes to the caller, which has to close it.
      claim.listen_fd = fd;
    } else {
      claim.note = fmt::format("single-instance socket: {}", std::strerror(errno));
      ::close(fd);
    }
  } else {
    claim.note = fmt::format("single-instance socket: {}", std::strerror(errno));
  }
  ::close(lock_fd);
  return claim;
}

std::optional<std::pair<std::vector<std::string>, std::string>> accept_instance_message(
    int listen_fd) {
  int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return std::nullopt;
  ucred cred{};
  socklen_t len = sizeof cred;
  // Only a peer running under the same user id is heard; others are closed before anything is
  // read.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
    ::close(fd);
    return std::nullopt;
  }
  std::string msg;
  char buf[65536];
  // The 2000 ms apply to each wait, not to the whole message. The size may pass the limit by up to
  // one buffer, which decoding then refuses. A cut-off message also fails to decode, gets no
  // acknowledgement, and the sender reports no answer.
  while (msg.size() <= kInstanceMessageLimit && wait_readable(fd, 2000)) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    msg.append(buf, static_cast<size_t>(n));
  }
  auto decoded = decode_instance_message(msg);
  if (decoded) (void)write_all(fd, std::string_view("\x01", 1), WriteTo::socket);
  ::close(fd);
  return decoded;
}

// ---- scheme answers --------------------------------------------------------

SchemeAnswer text_answer(uint16_t status, std::string_view text) {
  return {status, "text/plain", {}, std::string(text), nullptr};
}

SchemeReply& SchemeReply::operator=(SchemeReply&& o) noexcept {
  if (this != &o) {
    // The request held so far is answered before its callback is replaced; otherwise it would stay
    // open.
    if (finish_) finish_(text_answer(500, kDroppedImageText));
    finish_ = std::move(o.finish_);
    o.finish_ = nullptr;
  }
  return *this;
}

SchemeReply::~SchemeReply() {
  if (finish_) finish_(text_answer(500, kDroppedImageText));
}

void SchemeReply::respond(SchemeAnswer answer) {
  if (!finish_) return;
  // The callback is taken out and the member cleared before the call, so a second respond or the
  // destructor cannot answer the same request again.
  auto f = std::move(finish_);
  finish_ = nullptr;
  f(std::move(answer));
}

void unknown_zsimg_route(SchemeRequest req, SchemeReply reply) {
  SchemeAnswer a = text_answer(404, "unknown zsimg route");
  a.headers.emplace_back("X-Cache-Status", "miss");
  // The origin is echoed only on an exact match; other origins get the 404 without the header.
  if (req.origin && *req.origin == "zsapp://localhost")
    a.headers.emplace_back("Access-Control-Allow-Origin", *req.origin);
  reply.respond(std::move(a));
}

}  // namespace zs
