#pragma once
// What the desktop host does without a window system: identifier
// isolation, main-window presentation, window state, the single-instance
// protocol, scheme answers and the cache pool.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace zs {

namespace fs = std::filesystem;
struct AppState;

// ---- identifier ------------------------------------------------------------

// SipHash-1-3 with zero keys over the u64 little-endian length, then the bytes.
uint64_t work_root_hash(std::string_view value);
// ".isolated" + lower-case hex of work_root_hash(value).
std::string isolation_suffix(std::string_view value);
// The application identifier for this environment value (none or empty: unchanged).
std::string app_identifier_for(std::string_view base, const char* work_root_env);

struct HostFolders {
  fs::path data;          // web-view profile: $XDG_DATA_HOME/<id>
  fs::path cache;         // $XDG_CACHE_HOME/<id>
  fs::path window_state;  // $XDG_CONFIG_HOME/<id>/.window-state.json
};
HostFolders host_folders(const std::string& identifier);

// ---- presentation ----------------------------------------------------------

struct LaunchWindow {
  std::atomic<bool> cloaked{false};
  std::atomic<bool> presented{false};
};

inline constexpr std::string_view kOnlyMainPresentsText = "Only the main window can present itself";

// What presentation needs of a window; failures carry the window system's text.
struct PresentOps {
  std::function<std::optional<std::string>(bool cloak)> set_cloaked;
  std::function<std::optional<bool>()> is_visible;
  std::function<std::optional<bool>()> is_maximized;
  std::function<std::optional<std::string>()> show;
  std::function<void()> focus;
};

std::optional<std::string> present_main_window(LaunchWindow& lw, std::string_view label,
                                               const PresentOps& ops);
// Cloaks and shows a maximised main window. True when the launch guard should
// start (the main window only).
bool on_main_window_ready(LaunchWindow& lw, std::string_view label, const PresentOps& ops);
// A close request of "main": a pending gallery sign-in ends as cancelled.
void on_main_window_close(AppState& state, std::string_view label);

// ---- window state ----------------------------------------------------------

struct WindowState {
  int width = 0, height = 0;  // the unmaximised size
  int x = 0, y = 0;
  bool maximized = false;
  bool decorated = true;
  bool fullscreen = false;
};
using WindowStates = std::map<std::string, WindowState>;
WindowStates read_window_states(const fs::path& file);
// Written through a temporary sibling; false when it could not be written.
bool write_window_states(const fs::path& file, const WindowStates& states);

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
};
// The rectangle a saved state restores to: at least the minimum size, and
// centred on the first monitor when it overlaps none.
Rect restored_rect(const WindowState& s, int min_width, int min_height,
                   const std::vector<Rect>& monitors);

// ---- single instance -------------------------------------------------------

inline constexpr size_t kInstanceMessageLimit = 1 << 20;
// u32 count, then each item as u32 length and raw bytes (little-endian): the
// arguments, then the current folder.
std::string encode_instance_message(const std::vector<std::string>& args, const std::string& cwd);
std::optional<std::pair<std::vector<std::string>, std::string>> decode_instance_message(
    std::string_view bytes);

enum class InstanceRole { primary, handed_over, no_answer };
struct InstanceClaim {
  InstanceRole role = InstanceRole::primary;
  int listen_fd = -1;  // primary: the bound listener (-1 when none could be made)
  std::string note;    // why there is no listener, or why the hand-over failed
};
// `<dir>/<id>.lock` serialises starts; a running instance answers on `<dir>/<id>.sock`.
InstanceClaim claim_single_instance(const fs::path& dir, const std::string& identifier,
                                    const std::vector<std::string>& args, const std::string& cwd);
// Accepts one connection on the listener: checks the peer's uid, reads the
// message, acknowledges it. None when the peer is refused or the message is bad.
std::optional<std::pair<std::vector<std::string>, std::string>> accept_instance_message(
    int listen_fd);
// The folder of the lock and socket: $XDG_RUNTIME_DIR, else the private temp folder.
std::optional<fs::path> instance_folder();

// ---- scheme answers --------------------------------------------------------

struct SchemeAnswer {
  uint16_t status = 200;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // When set, served in place of `body`, without a copy.
  std::shared_ptr<const std::vector<uint8_t>> shared_body;
};
SchemeAnswer text_answer(uint16_t status, std::string_view text);
inline constexpr std::string_view kDroppedImageText = "image request dropped";

// Finishes one scheme request exactly once; dropped unanswered it finishes
// with 500 "image request dropped".
class SchemeReply {
 public:
  using Finish = std::function<void(SchemeAnswer)>;
  SchemeReply() = default;
  explicit SchemeReply(Finish finish) : finish_(std::move(finish)) {}
  SchemeReply(SchemeReply&& o) noexcept : finish_(std::move(o.finish_)) { o.finish_ = nullptr; }
  SchemeReply& operator=(SchemeReply&& o) noexcept;
  SchemeReply(const SchemeReply&) = delete;
  SchemeReply& operator=(const SchemeReply&) = delete;
  ~SchemeReply();
  void respond(SchemeAnswer answer);
  bool pending() const { return static_cast<bool>(finish_); }

 private:
  Finish finish_;
};

struct SchemeRequest {
  std::string view_label;
  std::string uri, path, query, method;
  std::optional<std::string> origin;
};
using SchemeHandler = std::function<void(SchemeRequest, SchemeReply)>;
// Until image serving is wired: 404 "unknown zsimg route".
void unknown_zsimg_route(SchemeRequest req, SchemeReply reply);

}  // namespace zs
