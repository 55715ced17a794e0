#include "zs/app/dispatcher.hpp"

#include <pthread.h>

#include <any>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "zs/app/app_state.hpp"
#include "zs/app/background_jobs.hpp"
#include "zs/app/catalog.hpp"
#include "zs/app/file_operations.hpp"
#include "zs/app/launch.hpp"
#include "zs/app/small_commands.hpp"
#include "zs/app/zsimg.hpp"
#include "zs/core/folder_photos.hpp"
#include "zs/storage/folder_rename.hpp"
#include "zs/storage/operation_journal.hpp"
#include "zs/win32/folders.hpp"

namespace zs {

// ---------------------------------------------------------------- responder

Responder::Responder(Sink sink) : sink_(std::make_unique<Sink>(std::move(sink))) {}

Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    if (sink_) (*sink_)({false, std::string(kDroppedCallText)});
    sink_ = std::move(other.sink_);
  }
  return *this;
}

Responder::~Responder() {
  if (sink_) (*sink_)({false, std::string(kDroppedCallText)});
}

void Responder::resolve(std::string json_text) {
  if (!sink_) return;
  auto sink = std::move(sink_);
  (*sink)({true, std::move(json_text)});
}

void Responder::reject(std::string message) {
  if (!sink_) return;
  auto sink = std::move(sink_);
  (*sink)({false, std::move(message)});
}

// ---------------------------------------------------------------- runtime

namespace {
std::atomic<uint64_t> g_task_counter{1};
using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

std::string exception_text(std::exception_ptr e, uint64_t task) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return task_panic_text(task, std::string(ex.what()));
  } catch (...) {
    return task_panic_text(task, std::nullopt);
  }
}
}  // namespace

uint64_t next_task_number() { return g_task_counter.fetch_add(1); }

std::string task_panic_text(uint64_t task, const std::optional<std::string>& message) {
  if (message) return fmt::format("task {} panicked with message {}", task, *message);
  return fmt::format("task {} panicked", task);
}

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : io_(std::make_unique<boost::asio::io_context>()),
      blocking_(std::make_unique<boost::asio::thread_pool>(std::max(1u, blocking_threads))) {
  work_guard_ = std::make_shared<WorkGuard>(io_->get_executor());
  for (unsigned i = 0; i < std::max(1u, workers); ++i) {
    workers_.emplace_back([this, i] {
      std::string name = "zs-async-" + std::to_string(i);
      pthread_setname_np(pthread_self(), name.c_str());
      io_->run();
    });
  }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(std::function<void()> task) {
  boost::asio::post(*io_, [task = std::move(task)] {
    try {
      task();
    } catch (...) {
      // A task answers its own failures; nothing may end a worker thread.
    }
  });
}

namespace {
struct BlockingJob {
  uint64_t number = 0;
  std::function<Decoded<std::string>()> job;
  std::function<void(Decoded<std::string>)> done;
  bool ran = false;
  ~BlockingJob() {
    if (!ran && done) done(std::unexpected(fmt::format("task {} was cancelled", number)));
  }
};
}  // namespace

void Runtime::spawn_blocking(std::function<Decoded<std::string>()> job,
                             std::function<void(Decoded<std::string>)> done) {
  auto pending = std::make_shared<BlockingJob>();
  pending->number = next_task_number();
  pending->job = std::move(job);
  pending->done = std::move(done);
  boost::asio::post(*blocking_, [pending] {
    Decoded<std::string> result;
    try {
      result = pending->job();
    } catch (...) {
      result = std::unexpected(exception_text(std::current_exception(), pending->number));
    }
    pending->ran = true;
    if (pending->done) pending->done(std::move(result));
  });
}

void Runtime::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  work_guard_.reset();
  for (auto& t : workers_)
    if (t.joinable()) t.join();
  blocking_->join();
}

// ---------------------------------------------------------------- table

std::string_view to_text(CommandKind kind) {
  switch (kind) {
    case CommandKind::sync: return "sync";
    case CommandKind::inline_: return "inline";
    case CommandKind::async: return "async";
  }
  return "sync";
}

namespace {

enum class ParamKind { json, state, images, window, app };
using Reader = Decoded<std::any> (*)(const nlohmann::json* args, std::string_view key, std::string_view command);

struct Param {
  ParamKind kind;
  std::string_view key;
  Reader read = nullptr;
};

namespace P {
template <class T>
Decoded<std::any> read_json(const nlohmann::json* args, std::string_view key, std::string_view command) {
  auto r = read_argument<T>(args, key, command);
  if (!r) return std::unexpected(std::move(r).error());
  return std::any(std::move(*r));
}
template <class T>
Param json(std::string_view key) {
  return {ParamKind::json, key, &read_json<T>};
}
Param state() { return {ParamKind::state, "state"}; }
Param images() { return {ParamKind::images, "images"}; }
Param window() { return {ParamKind::window, "window"}; }
Param app() { return {ParamKind::app, "app"}; }
}  // namespace P

struct Invocation {
  std::string_view name;
  std::vector<std::any> values;
  template <class T>
  T& get(size_t i) {
    return std::any_cast<T&>(values[i]);
  }
  AppState& state(size_t i) { return *std::any_cast<AppState*>(values[i]); }
};

using Body = Decoded<std::string> (*)(Invocation&);

struct Entry {
  std::string_view name;
  CommandKind kind;
  std::vector<Param> params;
  Body body = nullptr;  // none: not available yet
};

template <class T>
Decoded<std::string> answer(const T& value) {
  return encode_command_answer(value);
}
Decoded<std::string> answer_null() { return std::string("null"); }
template <class T>
Decoded<std::string> answer_or_error(const CommandResult<T>& r) {
  if (!r) return std::unexpected(r.error());
  if constexpr (std::is_void_v<T>) {
    return answer_null();
  } else {
    return answer(*r);
  }
}

using Ids = std::vector<uint64_t>;

// Bodies built with the dispatcher; parameters arrive in table order.
const std::unordered_map<std::string_view, Body>& built_bodies() {
  static const std::unordered_map<std::string_view, Body> bodies = {
#include "catalog_bodies.inc"
#include "file_operations_bodies.inc"
      {"app_info", [](Invocation&) { return answer(AppInfo{}); }},
      {"cancel_export_batch_cmd",
       [](Invocation& c) {
         AppState& s = c.state(0);
         std::lock_guard lock(s.export_control_lock);
         bool present = s.export_control != nullptr;
         if (present) s.export_control->cancelled = true;
         return answer(present);
       }},
      {"card_progress",
       [](Invocation& c) {
         if (c.get<bool>(0)) CARD_IMPORT_PROGRESS.exchange(101);
         return answer(CARD_IMPORT_PROGRESS.load());
       }},
      {"clipboard_copy_cut",
       [](Invocation& c) -> Decoded<std::string> {
         AppState& s = c.state(2);
         auto paths = paths_for_ids(*s.file_ids, c.get<Ids>(0));
         if (paths.empty()) return answer(uint64_t{0});
         return std::unexpected(fmt::format("Command {} is not available yet.", c.name));
       }},
      {"create_photo_folder",
       [](Invocation& c) {
         return answer_or_error(create_photo_folder(c.get<std::string>(0), c.get<std::string>(1)));
       }},
      {"dismiss_interrupted_operations",
       [](Invocation& c) {
         AppState& s = c.state(0);
         if (!s.data_root) return answer(uint64_t{0});
         return answer(dismiss_interrupted_journals(*s.data_root));
       }},
      {"expand_delete_targets",
       [](Invocation& c) { return answer(expand_delete_targets(c.state(1), c.get<Ids>(0))); }},
      {"gallery_upload_cancel",
       [](Invocation& c) {
         AppState& s = c.state(0);
         std::lock_guard lock(s.upload_control_lock);
         bool present = s.upload_control != nullptr;
         if (present) {
           s.upload_control->cancelled = true;
           s.upload_control->paused = false;
         }
         return answer(present);
       }},
      {"gallery_upload_pause",
       [](Invocation& c) {
         AppState& s = c.state(0);
         bool paused = c.get<bool>(1);
         std::lock_guard lock(s.upload_control_lock);
         bool present = s.upload_control != nullptr;
         if (present) s.upload_control->paused = paused;
         return answer(present);
       }},
      {"get_copied_file_ids",
       [](Invocation& c) {
         return answer(get_copied_file_ids(c.state(2), c.get<Ids>(0), c.get<std::string>(1)));
       }},
      {"get_initial_launch_target", [](Invocation& c) { return answer(get_initial_launch_target(c.state(0))); }},
      {"get_settings", [](Invocation& c) { return answer(get_settings_body(c.state(0))); }},
      {"minimize_window",
       [](Invocation& c) -> Decoded<std::string> {
         auto& w = *c.get<WindowOps*>(0);
         if (!w.minimize) return std::unexpected(std::string("the window cannot be minimized"));
         if (auto err = w.minimize()) return std::unexpected(std::move(*err));
         return answer_null();
       }},
      {"present_main_window",
       [](Invocation& c) -> Decoded<std::string> {
         auto& w = *c.get<WindowOps*>(0);
         if (!w.present) return std::unexpected(std::string("Only the main window can present itself"));
         if (auto err = w.present()) return std::unexpected(std::move(*err));
         return answer_null();
       }},
      {"toggle_fullscreen",
       [](Invocation& c) -> Decoded<std::string> {
         auto& w = *c.get<WindowOps*>(0);
         if (!w.toggle_fullscreen) return std::unexpected(std::string("the window cannot switch to full screen"));
         auto r = w.toggle_fullscreen();
         if (!r) return std::unexpected(std::move(r).error());
         return answer(*r);
       }},
      {"has_undoable_batch_rename", [](Invocation& c) { return answer(has_undoable_batch_rename(c.state(0))); }},
      {"is_export_running_cmd",
       [](Invocation& c) {
         AppState& s = c.state(0);
         bool present;
         {
           std::lock_guard lock(s.export_control_lock);
           present = s.export_control != nullptr;
         }
         return answer(present);
       }},
      {"startup_warnings", [](Invocation& c) { return answer(c.state(0).startup_warnings); }},
      {"list_interrupted_operations",
       [](Invocation& c) {
         AppState& s = c.state(0);
         if (!s.data_root) return answer(std::vector<OperationJournal>{});
         return answer(list_interrupted_journals(*s.data_root));
       }},
      {"preview_folder_rename",
       [](Invocation& c) -> Decoded<std::string> {
         AppState& s = c.state(3);
         WorkflowSuffixes suffixes;
         {
           std::shared_lock lock(s.settings_lock);
           suffixes = s.settings.workflowSuffixes;
         }
         auto plan = plan_folder_rename(fs::path(c.get<std::string>(0)), c.get<std::string>(1), c.get<bool>(2),
                                        suffixes);
         if (!plan) return std::unexpected(plan.error().to_string());
         return answer(*plan);
       }},
      {"resolve_filenames",
       [](Invocation& c) {
         std::vector<ResolvedName> out;
         for (auto& m : match_filename_list(c.get<std::vector<std::string>>(0), c.get<std::string>(1))) {
           std::vector<uint64_t> positions(m.positions.begin(), m.positions.end());
           out.emplace_back(std::move(m.token), std::move(positions));
         }
         return answer(out);
       }},
      {"save_settings",
       [](Invocation& c) { return answer_or_error(save_settings_body(c.state(1), c.get<AppSettings>(0))); }},
      {"scan_export_sequence_start",
       [](Invocation& c) {
         return answer(next_export_sequence_number(fs::path(c.get<std::string>(0)), c.get<std::string>(1),
                                                   c.get<std::string>(2)));
       }},
      {"set_grid_interest",
       [](Invocation& c) {
         AppState& s = c.state(2);
         if (s.image_cache) update_grid_interest(*s.image_cache, c.get<uint64_t>(0), c.get<Ids>(1));
         return answer_null();
       }},
      {"set_picked",
       [](Invocation& c) { return answer_or_error(set_picked_body(c.state(2), c.get<Ids>(0), c.get<bool>(1))); }},
      {"set_rating",
       [](Invocation& c) {
         return answer_or_error(set_rating_body(c.state(2), c.get<Ids>(0), c.get<uint8_t>(1)));
       }},
      {"show_in_explorer",
       [](Invocation& c) -> Decoded<std::string> {
         if (auto r = reveal_in_explorer(fs::path(c.get<std::string>(0))); !r)
           return std::unexpected(r.error().to_string());
         return answer_null();
       }},
      {"suggest_copy_destination",
       [](Invocation& c) {
         AppState& s = c.state(1);
         AppSettings settings = get_settings_body(s);
         return answer(suggest_copy_destination_for(fs::path(c.get<std::string>(0)), settings));
       }},
      {"suggest_export_shoot_dir",
       [](Invocation& c) {
         AppState& s = c.state(0);
         WorkflowSuffixes suffixes;
         {
           std::shared_lock lock(s.settings_lock);
           suffixes = s.settings.workflowSuffixes;
         }
         return answer(find_shoot_folder(fs::path(c.get<std::string>(1)), suffixes));
       }},
  };
  return bodies;
}

std::vector<Entry> make_table() {
  std::vector<Entry> table = {
#include "command_table.inc"
  };
  const auto& bodies = built_bodies();
  for (auto& e : table) {
    auto it = bodies.find(e.name);
    if (it != bodies.end()) e.body = it->second;
  }
  return table;
}

const std::vector<Entry>& table() {
  static const std::vector<Entry> t = make_table();
  return t;
}

const Entry* find_entry(std::string_view name) {
  static const std::unordered_map<std::string_view, const Entry*> index = [] {
    std::unordered_map<std::string_view, const Entry*> m;
    for (const auto& e : table()) m.emplace(e.name, &e);
    return m;
  }();
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

std::string state_error(std::string_view key, std::string_view command) {
  return fmt::format(
      "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command", key,
      command);
}

Decoded<std::any> read_param(const Param& p, CommandHost& host, const CommandCall& call) {
  switch (p.kind) {
    case ParamKind::json: {
      const nlohmann::json* args = std::get_if<nlohmann::json>(&call.payload);
      return p.read(args, p.key, call.name);
    }
    case ParamKind::state:
      if (host.state == nullptr) return std::unexpected(state_error("state", call.name));
      return std::any(host.state);
    case ParamKind::images:
      if (host.images == nullptr) return std::unexpected(state_error("images", call.name));
      return std::any(host.images);
    case ParamKind::window:
      if (!call.caller.window) return std::unexpected(std::string("current webview is not a WebviewWindow"));
      return std::any(call.caller.window.get());
    case ParamKind::app:
      return std::any(&host);
  }
  return std::unexpected(std::string("unknown parameter"));
}

// Reads the parameters in table order and runs the body: the answer text or
// the first failure.
Decoded<std::string> run_entry(const Entry& e, CommandHost& host, const CommandCall& call) {
  Invocation inv{e.name, {}};
  inv.values.reserve(e.params.size());
  for (const auto& p : e.params) {
    auto v = read_param(p, host, call);
    if (!v) return std::unexpected(std::move(v).error());
    inv.values.push_back(std::move(*v));
  }
  if (e.body == nullptr) return std::unexpected(fmt::format("Command {} is not available yet.", e.name));
  return e.body(inv);
}

void answer_call(Responder& responder, Decoded<std::string> result) {
  if (result) {
    responder.resolve(std::move(*result));
  } else {
    responder.reject(std::move(result).error());
  }
}

bool is_main_page(const Caller& caller) {
  return caller.label == "main" && caller.page_uri.starts_with("zsapp://localhost/");
}

}  // namespace

std::vector<CommandInfo> command_table() {
  std::vector<CommandInfo> out;
  for (const auto& e : table()) out.push_back({e.name, e.kind, e.body != nullptr});
  return out;
}

bool dispatch_command(CommandHost& host, CommandCall& call) {
  const Entry* e = find_entry(call.name);
  if (e == nullptr) return false;
  if (!is_main_page(call.caller)) {
    call.responder.reject(fmt::format("Command {} refused: caller is not the main window's page", e->name));
    return true;
  }
  if (e->kind != CommandKind::async) {
    Decoded<std::string> result;
    try {
      result = run_entry(*e, host, call);
    } catch (...) {
      result = std::unexpected(exception_text(std::current_exception(), next_task_number()));
    }
    answer_call(call.responder, std::move(result));
    return true;
  }
  if (host.runtime == nullptr) {
    call.responder.reject("asynchronous runtime is not running");
    return true;
  }
  auto owned = std::make_shared<CommandCall>(std::move(call));
  CommandHost* h = &host;
  host.runtime->spawn([e, h, owned] {
    Decoded<std::string> result;
    try {
      result = run_entry(*e, *h, *owned);
    } catch (...) {
      result = std::unexpected(exception_text(std::current_exception(), next_task_number()));
    }
    answer_call(owned->responder, std::move(result));
  });
  return true;
}

void handle_command(CommandHost& host, CommandCall call) {
  if (!dispatch_command(host, call)) call.responder.reject(fmt::format("Command {} not found", call.name));
}

}  // namespace zs
