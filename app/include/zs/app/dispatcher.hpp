#pragma once
// The command boundary: a call from the web interface, its one-shot
// responder, the asynchronous runtime, and the fixed command table (built
// from their argument records, app/src/command_args.hpp).
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "zs/app/json_boundary.hpp"
#include "zs/app/printing.hpp"

namespace boost::asio {
class io_context;
class thread_pool;
}  // namespace boost::asio

namespace zs {

struct AppState;
struct ImageQueue;

// One answer: the JSON text of the value, or the error text.
struct CommandAnswer {
  bool ok = false;
  std::string text;
};

// Answers a call exactly once, from any thread. A responder dropped without
// an answer rejects the call.
class Responder {
 public:
  using Sink = std::function<void(CommandAnswer)>;
  Responder() = default;
  explicit Responder(Sink sink);
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&&) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  ~Responder();
  void resolve(std::string json_text);
  void reject(std::string message);
  explicit operator bool() const { return sink_ != nullptr; }

 private:
  std::unique_ptr<Sink> sink_;
};

inline constexpr std::string_view kDroppedCallText = "command was dropped without an answer";

// What the calling web view's window can do. Tests record the operations.
// Each operation answers the window system's error text on failure.
struct WindowOps {
  std::function<std::optional<std::string>()> minimize;
  std::function<Decoded<bool>()> toggle_fullscreen;  // the new full-screen state
  std::function<std::optional<std::string>()> present;
};

struct Caller {
  std::string label = "main";  // the web view's label
  std::string page_uri = "zsapp://localhost/index.html";
  std::shared_ptr<WindowOps> window;  // none: not a web-view window
};

struct CommandCall {
  std::string name;
  std::variant<nlohmann::json, std::string> payload;  // JSON arguments or a raw byte body
  Caller caller;
  Responder responder;
};

// The asynchronous runtime: an io_context run by worker threads, and a pool
// of blocking workers. Each set of threads starts with the first task handed to
// it, so a process that runs no task starts none.
class Runtime {
 public:
  Runtime(unsigned workers, unsigned blocking_threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void spawn(std::function<void()> task);
  // Runs `job` on the blocking pool and hands its outcome to `done` there.
  // A job that throws gives "task N panicked with message M" (or "task N
  // panicked"); a job dropped at shutdown gives "task N was cancelled".
  void spawn_blocking(std::function<Decoded<std::string>()> job,
                      std::function<void(Decoded<std::string>)> done);
  // Runs `job` on a thread of its own named `name` (at most 15 bytes), for
  // work that may last hours and must hold no pool thread; `done` gets the
  // outcome there, with the texts of spawn_blocking. A job that cannot start
  // (after shutdown, or no thread to be had) is dropped: "task N was cancelled".
  void spawn_long(std::string name, std::function<Decoded<std::string>()> job,
                  std::function<void(Decoded<std::string>)> done);
  // Stops accepting work, waits for the running tasks and joins the threads.
  void shutdown();

 private:
  void start_workers();
  // The blocking pool, made by the first call; null once shutdown has begun
  // without it.
  boost::asio::thread_pool* blocking_pool();

  std::unique_ptr<boost::asio::io_context> io_;
  unsigned worker_count_ = 1, blocking_count_ = 1;
  std::once_flag workers_started_, blocking_started_;
  std::unique_ptr<boost::asio::thread_pool> blocking_;
  std::shared_ptr<void> work_guard_;
  std::vector<std::thread> workers_;
  struct LongThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  std::mutex long_mutex_;
  std::vector<LongThread> long_threads_;  // under long_mutex_
  // Blocking jobs handed over after shutdown without a pool: they answer as
  // dropped when the runtime goes, as those left in a joined pool do.
  std::vector<std::shared_ptr<void>> dropped_;  // under long_mutex_
  bool long_stopped_ = false;             // under long_mutex_
  bool stopped_ = false;
};

// The next task number of the process (the numbers in the panic texts).
uint64_t next_task_number();
std::string task_panic_text(uint64_t task, const std::optional<std::string>& message);

using EventSink = std::function<void(std::string_view event, std::string payload_json)>;

// Runs a task on the main window's thread: none once it is posted, else the
// refusal's text. A task dropped unrun is destroyed without being called.
using MainThreadRunner = std::function<std::optional<std::string>(std::function<void()> task)>;
// Runs "dialog.open" or "dialog.message" with the page's argument shapes on
// the main thread and answers its value (null for a cancelled file dialog).
using DialogRunner = std::function<Decoded<nlohmann::json>(const std::string& name, const nlohmann::json& args)>;

inline constexpr std::string_view kNoMainWindowText = "Main window unavailable";

// The portal window's label; the main window is "main", as configured.
inline constexpr std::string_view kPortalWindowLabel = "zelnor-portal";

// The portal window's hand-off: its title, the checked hand-off URL (as
// serialised) and the one-time code that the portal's view posts to it.
struct PortalOpenRequest {
  std::string title;
  std::string url;
  std::string code;
};

// The program's windows as commands reach them, by label, from any thread
// but the main one. Requests are sent to the main thread and not awaited,
// except open_portal. An unset member: the host has no such windows.
struct WindowRequests {
  // Builds the portal window (1140 x 800 at "about:blank"), or retitles,
  // restores, shows and focuses it, and queues the hand-off POST in its view;
  // waits for the main thread: none once the POST is queued, else the error text.
  std::function<std::optional<std::string>(const PortalOpenRequest& request)> open_portal;
  std::function<void(const std::string& label)> close;
  std::function<void(const std::string& label)> unminimize_and_focus;
  // Deletes the cookies of the web profile that every view shares, handed to
  // the view of the window `label`.
  std::function<void(const std::string& label)> clear_cookies;
  std::function<bool(const std::string& label)> exists;
};

// What the dispatcher reaches: the managed states, the runtime, the event
// sink, and the main window's services (unset: there is no main window).
struct CommandHost {
  AppState* state = nullptr;    // "state"
  ImageQueue* images = nullptr; // "images"
  Runtime* runtime = nullptr;
  EventSink emit;
  MainThreadRunner run_on_main;
  DialogRunner dialog;
  PrintBackend print;
  // Opens a URL outside the program, for native callers (the page's opener
  // scope does not apply): none, or the failure's text.
  std::function<std::optional<std::string>(const std::string& url)> open_url;
  WindowRequests windows;
};

enum class CommandKind { sync, inline_, async };
std::string_view to_text(CommandKind kind);

// One JSON argument of a command: its key, whether it may be left out, and
// its JSON type ("string", "boolean", "integer", "number", "array", "object", "any").
struct CommandKey {
  std::string_view key;
  bool optional = false;
  std::string_view json_type;
};
struct CommandInfo {
  std::string_view name;
  CommandKind kind;
  bool built;
  std::vector<CommandKey> keys;  // in reading order
};
// The table in order.
std::vector<CommandInfo> command_table();

// The platform record the bridge hands the page, the same from every host:
// {"os","separator","caseSensitivePaths","imageOrigin","galleryHost"}; `image_origin` is the
// origin of the image listener when images are not served by the zsimg scheme.
std::string platform_record_json(const std::optional<std::string>& image_origin);

// Looks the name up (exactly), refuses callers other than the main window's
// own page, and answers the call or hands it to a task. Returns false, and
// leaves the call untouched, when the name is not in the table.
bool dispatch_command(CommandHost& host, CommandCall& call);
// dispatch_command, rejecting an unknown name with "Command {name} not found".
void handle_command(CommandHost& host, CommandCall call);

}  // namespace zs
