/*
 * Turns a named call from a page into a typed record, runs the body for that record and sends one
 * answer through the call's Responder. handle_command finds the name in a table built from
 * AllCommands, checks the caller and runs the entry on the calling thread or, for async commands,
 * on a Runtime worker. run_record then fills the record and a Context and passes both to the
 * matching `body` overload. A body returns its JSON text to be answered, or moves the Responder
 * into a blocking job that answers later. Queued work reaches the host and its state by raw
 * pointer, so both must outlive it.
 */
#include "zs/app/dispatcher.hpp"

#include <pthread.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <unordered_map>

#include <fmt/format.h>

#include "zs/app/app_state.hpp"
#include "zs/app/background_jobs.hpp"
#include "zs/app/catalog.hpp"
#include "zs/app/editors.hpp"
#include "zs/app/file_operations.hpp"
#include "zs/app/folder_operations.hpp"
#include "zs/app/launch.hpp"
#include "zs/app/lightroom.hpp"
#include "zs/app/native_drag.hpp"
#include "zs/app/rename_dialog.hpp"
#include "zs/app/shell_registration.hpp"
#include "zs/app/small_commands.hpp"
#include "command_args.hpp"
#include "zs/app/zsimg.hpp"
#include "zs/core/card_import.hpp"
#include "zs/core/folder_photos.hpp"
#include "zs/core/rename_plan.hpp"
#include "zs/core/rename_timing.hpp"
#include "zs/core/path_key.hpp"
#include "zs/core/photo_types.hpp"
#include "zs/core/versions.hpp"
#include "zs/gallery/account_files.hpp"
#include "zs/gallery/account_status.hpp"
#include "zs/gallery/deliver.hpp"
#include "zs/gallery/framed_catalog.hpp"
#include "zs/gallery/gallery_calls.hpp"
#include "zs/gallery/gallery_jpegs.hpp"
#include "zs/gallery/order_draft.hpp"
#include "zs/gallery/origin.hpp"
#include "zs/gallery/portal.hpp"
#include "zs/gallery/published_reads.hpp"
#include "zs/gallery/selection_files.hpp"
#include "zs/gallery/selection_link.hpp"
#include "zs/gallery/session.hpp"
#include "zs/gallery/sign_in.hpp"
#include "zs/imaging/details.hpp"
#include "zs/imaging/metadata.hpp"
#include "zs/storage/folder_rename.hpp"
#include "zs/storage/operation_journal.hpp"
#include "zs/win32/folders.hpp"
#include "zs/win32/protect.hpp"
#include "zs/win32/seams.hpp"

namespace zs {

// ---------------------------------------------------------------- responder

Responder::Responder(Sink sink) : sink_(std::make_unique<Sink>(std::move(sink))) {}

// The call held so far loses its only Responder here, so it is rejected before the new sink takes
// its place; otherwise its page would wait without an answer. Self-assignment is skipped because
// it would reject a call that is still open.
Responder& Responder::operator=(Responder&& other) noexcept {
  if (this != &other) {
    if (sink_) (*sink_)({false, std::string(kDroppedCallText)});
    sink_ = std::move(other.sink_);
  }
  return *this;
}

// A set sink_ means the call is still unanswered. Code that returns early, throws or drops a
// queued task therefore still produces an answer, while answered and moved-from responders hold a
// null sink_ and stay quiet.
Responder::~Responder() {
  if (sink_) (*sink_)({false, std::string(kDroppedCallText)});
}

// The sink is taken out before it is called, which makes the first answer final: a later resolve,
// reject or destruction finds sink_ null and does nothing, even when the sink throws or comes back
// into this object.
void Responder::resolve(std::string json_text) {
  if (!sink_) return;
  auto sink = std::move(sink_);
  (*sink)({true, std::move(json_text)});
}

// Uses up the same sink_ as resolve, so whichever of the two comes first decides the answer.
void Responder::reject(std::string message) {
  if (!sink_) return;
  auto sink = std::move(sink_);
  (*sink)({false, std::move(message)});
}

// ---------------------------------------------------------------- runtime

namespace {
// Shared by blocking jobs, long jobs and commands that throw, so a number in an error text points
// to one of them across the whole process.
std::atomic<uint64_t> g_task_counter{1};
using WorkGuard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;

// Rethrows the stored exception to learn its type, since an exception_ptr cannot be asked
// directly. A std::runtime_error("disk full") in task 7 gives "task 7 panicked with message disk
// full"; a thrown int has no text and gives "task 7 panicked".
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

// fetch_add returns the value before the increment, so the first number is 1 and two threads
// cannot receive the same one.
uint64_t next_task_number() { return g_task_counter.fetch_add(1); }

std::string task_panic_text(uint64_t task, const std::optional<std::string>& message) {
  if (message) return fmt::format("task {} panicked with message {}", task, *message);
  return fmt::format("task {} panicked", task);
}

// A count of 0 is raised to 1, so queued work has a thread to run on. No thread starts here; the
// guard makes a later io_->run() wait for work instead of returning on an empty queue.
Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : io_(std::make_unique<boost::asio::io_context>()),
      worker_count_(std::max(1u, workers)),
      blocking_count_(std::max(1u, blocking_threads)) {
  work_guard_ = std::make_shared<WorkGuard>(io_->get_executor());
}

Runtime::~Runtime() { shutdown(); }

// Concurrent first calls to spawn must start one set of threads, hence the once flag. shutdown
// uses up the same flag, so a call after it starts nothing.
void Runtime::start_workers() {
  std::call_once(workers_started_, [this] {
    for (unsigned i = 0; i < worker_count_; ++i) {
      workers_.emplace_back([this, i] {
        std::string name = "zs-async-" + std::to_string(i);
        // Linux accepts at most 15 characters in a thread name. The prefix takes 9, which leaves 6
        // digits for the index.
        pthread_setname_np(pthread_self(), name.c_str());
        io_->run();
      });
    }
  });
}

// Creates the pool on first use. The result is null when shutdown used up the flag before a
// blocking job had been submitted, so callers must test it.
boost::asio::thread_pool* Runtime::blocking_pool() {
  std::call_once(blocking_started_,
                 [this] { blocking_ = std::make_unique<boost::asio::thread_pool>(blocking_count_); });
  return blocking_.get();
}

// A task posted after shutdown stays in the queue unrun and is destroyed with the io_context.
// Whatever it captured then answers for it, as the Responder inside a command's CommandCall does.
void Runtime::spawn(std::function<void()> task) {
  boost::asio::post(*io_, [task = std::move(task)] {
    try {
      task();
    } catch (...) {
      // A task answers its own failures; nothing may end a worker thread.
    }
  });
  start_workers();
}

namespace {
// Ties a job to its answer: `done` gets the job's result or, when the last reference goes away
// before run, the cancelled text. The owners of the shared_ptr thus decide when an unrun job is
// answered.
struct BlockingJob {
  uint64_t number = 0;
  std::function<Decoded<std::string>()> job;
  std::function<void(Decoded<std::string>)> done;
  bool ran = false;
  ~BlockingJob() {
    job = nullptr;  // what the job holds (a job's lease) goes before the answer
    if (!ran && done) done(std::unexpected(fmt::format("task {} was cancelled", number)));
  }
  // Runs the job once and answers its result, a throw as its error text.
  void run() {
    Decoded<std::string> result;
    try {
      result = job();
    } catch (...) {
      result = std::unexpected(exception_text(std::current_exception(), number));
    }
    // Set before `done` is called, so a `done` that throws is not followed by a second answer from
    // the destructor.
    ran = true;
    if (done) done(std::move(result));
  }
};

// Handed out by shared_ptr because the job sits in closures that may be copied; a copied
// BlockingJob would send its own answer for each copy.
std::shared_ptr<BlockingJob> blocking_job(uint64_t number, std::function<Decoded<std::string>()> job,
                                          std::function<void(Decoded<std::string>)> done) {
  auto pending = std::make_shared<BlockingJob>();
  pending->number = number;
  pending->job = std::move(job);
  pending->done = std::move(done);
  return pending;
}
}  // namespace

void Runtime::spawn_blocking(std::function<Decoded<std::string>()> job,
                             std::function<void(Decoded<std::string>)> done) {
  // The number is taken at submission, so it follows the order in which jobs were handed in, not
  // the order in which they run.
  auto pending = blocking_job(next_task_number(), std::move(job), std::move(done));
  if (auto* pool = blocking_pool()) {
    boost::asio::post(*pool, [pending] { pending->run(); });
    return;
  }
  // No pool was started before shutdown. The job is parked, so its `done` is not called from
  // inside this function; its destructor answers when dropped_ lets it go.
  std::lock_guard lock(long_mutex_);
  dropped_.push_back(std::move(pending));
}

void Runtime::spawn_long(std::string name, std::function<Decoded<std::string>()> job,
                         std::function<void(Decoded<std::string>)> done) {
  auto pending = blocking_job(next_task_number(), std::move(job), std::move(done));
  // Declared after `pending`, so the mutex is released first on return. An unrun job's `done`,
  // called from the destructor of `pending`, therefore runs without the lock.
  std::lock_guard lock(long_mutex_);
  if (long_stopped_) return;  // `pending` goes unrun: its done answers the drop
  // Join the threads that have ended, so hours of jobs leave no thread behind.
  std::erase_if(long_threads_, [](LongThread& t) {
    // A thread that set `finished` has only its return left, so joining it under the lock is
    // brief. The join must come before the erase, because destroying a joinable std::thread ends
    // the program.
    if (!t.finished->load()) return false;
    t.thread.join();
    return true;
  });
  auto finished = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread thread([pending, finished, name = std::move(name)]() mutable {
      // The system refuses a longer name outright, so it is cut to its first 15 characters to keep
      // a usable part.
      pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
      pending->run();
      // Released before the flag is raised, so destructors of what the job captured do not run
      // while another thread already waits in join under long_mutex_.
      pending.reset();
      finished->store(true);
    });
    long_threads_.push_back({std::move(thread), std::move(finished)});
  } catch (const std::system_error&) {
    // No thread: `pending` is dropped unrun and answers so.
  }
}

// Stops in the order in which work creates work: async tasks may submit blocking and long jobs, so
// the workers are joined first, then the pool, then the long threads. It must be called from
// outside these threads, since a thread cannot join itself. Later calls return at once.
void Runtime::shutdown() {
  if (stopped_) return;
  stopped_ = true;
  // Threads never started stay so: later tasks are dropped as after a join.
  std::call_once(workers_started_, [] {});
  std::call_once(blocking_started_, [] {});
  // Without the guard each io_->run() returns once the queue is empty, so tasks already queued
  // still run before the workers end.
  work_guard_.reset();
  for (auto& t : workers_)
    if (t.joinable()) t.join();
  // Waits for jobs already in the pool, including those the workers submitted while they were
  // draining.
  if (blocking_) blocking_->join();
  std::vector<LongThread> long_threads;
  {
    // The flag and the swap happen under one lock, so a long thread is either in the local list
    // and joined below or refused by spawn_long. The joins happen outside the lock, because a
    // running job that calls spawn_long needs the mutex to finish.
    std::lock_guard lock(long_mutex_);
    long_stopped_ = true;
    long_threads.swap(long_threads_);
  }
  for (auto& t : long_threads) t.thread.join();
}

// ---------------------------------------------------------------- table

std::string_view to_text(CommandKind kind) {
  switch (kind) {
    case CommandKind::sync: return "sync";
    case CommandKind::inline_: return "inline";
    case CommandKind::async: return "async";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return "sync";
}

namespace {
void answer_call(Responder& responder, Decoded<std::string> result) {
  if (result) {
    responder.resolve(std::move(*result));
  } else {
    responder.reject(std::move(result).error());
  }
}
}  // namespace

namespace commands {
namespace {

// Hands the call's responder to a job on the runtime's blocking pool and
// returns at once, so long work holds no runtime worker; the job answers the
// call (a job dropped at shutdown rejects it with "task N was cancelled").
// Without a runtime the job runs here. The job owns what it reads: the body's
// record and context are gone once it returns.
// With `long_thread`, the job runs on a thread of its own of that name
// (Runtime::spawn_long) instead: work of hours holds no pool thread.
Decoded<std::string> run_blocking(Context& c, std::function<Decoded<std::string>()> job,
                                  const char* long_thread = nullptr) {
  // c.app is set only for records that list the app slot. For other records the job runs right
  // here on the calling thread, and its result goes back as the body's own.
  Runtime* runtime = c.app != nullptr ? c.app->runtime : nullptr;
  if (runtime == nullptr || c.responder == nullptr) return job();
  // std::function needs copyable closures and a Responder can only be moved, so the copies share
  // one.
  auto responder = std::make_shared<Responder>(std::move(*c.responder));
  // Tells run_record that the answer is no longer its to give. The empty string returned below is
  // then discarded and does not reach the page.
  c.handed_on = true;
  auto held = [job = std::move(job)]() -> Decoded<std::string> {
    // Test builds: ZS_FAULTS=blocking_command=wait:FILE holds each job until FILE exists.
    if (int e = seams::fault("blocking_command")) return std::unexpected(os_error(e).to_string());
    return job();
  };
  auto done = [responder](Decoded<std::string> r) { answer_call(*responder, std::move(r)); };
  if (long_thread != nullptr) {
    runtime->spawn_long(long_thread, std::move(held), std::move(done));
  } else {
    runtime->spawn_blocking(std::move(held), std::move(done));
  }
  return std::string();
}

template <class T>
Decoded<std::string> answer(const T& value) {
  return encode_command_answer(value);
}
// The JSON text for a command that succeeds without a value; an empty string would not be valid
// JSON.
Decoded<std::string> answer_null() { return std::string("null"); }

// Starts a job of `kind` (refused with its group's text) and runs `work(Job&)`
// on one blocking-pool job, which answers the call; the group is free again
// however the work ends, also when it is dropped before it runs.
template <class Work>
Decoded<std::string> run_as_job(Context& c, JobKind kind, Work work) {
  // The group is claimed on the calling side, before anything is queued, so a second start is
  // refused at once instead of waiting behind the first on the pool.
  auto lease = start_job(c.state->jobs, kind);
  if (!lease) return std::unexpected(std::string(lease.error().text()));
  // Shared so that copies of the closure refer to one lease. When the closure is dropped unrun,
  // the last copy takes the lease with it.
  auto held = std::make_shared<JobLease>(std::move(*lease));
  return run_blocking(c, [held, work = std::move(work)]() -> Decoded<std::string> {
    return run_job_work(*held, work);
  });
}

// run_as_job for the long gallery jobs: the work runs on a thread of its own
// named `thread_name`, and the group (one for uploads and order drafts) is
// released, by identity, before the answer, also when the job is dropped.
template <class Work>
Decoded<std::string> run_as_long_job(Context& c, JobKind kind, const char* thread_name, Work work) {
  auto lease = start_job(c.state->jobs, kind);
  if (!lease) return std::unexpected(std::string(lease.error().text()));
  auto held = std::make_shared<JobLease>(std::move(*lease));
  return run_blocking(
      c, [held, work = std::move(work)]() -> Decoded<std::string> { return run_job_work(*held, work); },
      thread_name);
}

// The whole operation runs on one blocking-pool job and answers its value.
template <class Op>
Decoded<std::string> blocking_answer(Context& c, Op op) {
  // Captures the state pointer by value, not the Context, which is a local of run_record and is
  // gone by the time the pool runs this.
  return run_blocking(c, [state = c.state, op = std::move(op)]() -> Decoded<std::string> {
    auto r = op(*state);
    if (!r) return std::unexpected(std::move(r).error());
    return answer(*r);
  });
}
template <class T>
Decoded<std::string> answer_or_error(const CommandResult<T>& r) {
  if (!r) return std::unexpected(r.error());
  // The void case is split off at compile time because there is no value to dereference: success
  // becomes null, while a CommandResult<bool> holding true becomes its encoded value.
  if constexpr (std::is_void_v<T>) {
    return answer_null();
  } else {
    return answer(*r);
  }
}

// ---- bodies: one per built command, typed by its record ------------------------

#include "portal_bodies.inc"  // first: gallery bodies open and clear the portal
#include "catalog_bodies.inc"
#include "export_bodies.inc"
#include "file_operations_bodies.inc"
#include "folder_operations_bodies.inc"
#include "gallery_bodies.inc"
#include "gallery_commands_bodies.inc"
#include "handoff_bodies.inc"
#include "lightroom_bodies.inc"
#include "rename_dialog_bodies.inc"
#include "shell_registration_bodies.inc"

// The overloads of `body` are told apart by record type alone. Defining one with exactly this
// signature is what turns a listed command from unavailable to built; no separate registration is
// needed.
Decoded<std::string> body(Context&, const AppInfoArgs&) { return answer(AppInfo{}); }

Decoded<std::string> body(Context& c, const CancelExportBatchCmdArgs&) {
  return answer(cancel_job(c.state->jobs, JobGroup::export_batch));
}

Decoded<std::string> body(Context& c, const CardProgressArgs& a) {
  return answer(card_import_progress(c.state->jobs, a.cancel));
}

Decoded<std::string> body(Context& c, const ClipboardCopyCutArgs& a) {
  // A sync command: in the program it runs on the main thread, where the clipboard lives.
  auto r = clipboard_copy_cut(*c.state, a.fileIds, a.isCut);
  if (!r) return std::unexpected(std::move(r).error());
  return answer(*r);
}

Decoded<std::string> body(Context&, const CreatePhotoFolderArgs& a) {
  return answer_or_error(create_photo_folder(a.parent, a.name));
}

Decoded<std::string> body(Context& c, const DismissInterruptedOperationsArgs&) {
  return answer(dismiss_interrupted_operations(*c.state));
}

Decoded<std::string> body(Context& c, const ExpandDeleteTargetsArgs& a) {
  return answer(expand_delete_targets(*c.state, a.fileIds));
}

// Addresses the group, not a particular job, so the caller needs no job number.
Decoded<std::string> body(Context& c, const GalleryUploadCancelArgs&) {
  return answer(cancel_job(c.state->jobs, JobGroup::upload));
}

Decoded<std::string> body(Context& c, const GalleryUploadPauseArgs& a) {
  return answer(pause_job(c.state->jobs, JobGroup::upload, a.paused));
}

Decoded<std::string> body(Context& c, const GetCopiedFileIdsArgs& a) {
  return answer(get_copied_file_ids(*c.state, a.fileIds, a.destDir));
}

Decoded<std::string> body(Context& c, const GetInitialLaunchTargetArgs&) {
  return answer(get_initial_launch_target(*c.state));
}

Decoded<std::string> body(Context& c, const GetSettingsArgs&) { return answer(get_settings_body(*c.state)); }

Decoded<std::string> body(Context& c, const MinimizeWindowArgs&) {
  // May be dereferenced because decode_call fails first when the caller has no window. This holds
  // only while the record lists the window slot. The callbacks inside can still be empty, hence
  // the test before the call.
  auto& w = *c.window;
  if (!w.minimize) return std::unexpected(std::string("the window cannot be minimized"));
  if (auto err = w.minimize()) return std::unexpected(std::move(*err));
  return answer_null();
}

Decoded<std::string> body(Context& c, const PresentMainWindowArgs&) {
  auto& w = *c.window;
  if (!w.present) return std::unexpected(std::string("Only the main window can present itself"));
  if (auto err = w.present()) return std::unexpected(std::move(*err));
  return answer_null();
}

Decoded<std::string> body(Context& c, const ToggleFullscreenArgs&) {
  auto& w = *c.window;
  if (!w.toggle_fullscreen) return std::unexpected(std::string("the window cannot switch to full screen"));
  auto r = w.toggle_fullscreen();
  if (!r) return std::unexpected(std::move(r).error());
  return answer(*r);
}

Decoded<std::string> body(Context& c, const HasUndoableBatchRenameArgs&) {
  return answer(has_undoable_batch_rename(*c.state));
}

Decoded<std::string> body(Context& c, const IsExportRunningCmdArgs&) {
  return answer(c.state->export_running());
}

Decoded<std::string> body(Context& c, const StartupWarningsArgs&) { return answer(c.state->unshown_warnings.take()); }

Decoded<std::string> body(Context& c, const ListInterruptedOperationsArgs&) {
  return answer(list_interrupted_operations(*c.state));
}

Decoded<std::string> body(Context& c, const PreviewFolderRenameArgs& a) {
  auto plan = plan_folder_rename(fs::path(a.folder), a.newName, a.updateSubfolders, c.state->workflow_suffixes());
  if (!plan) return std::unexpected(plan.error().to_string());
  return answer(*plan);
}

Decoded<std::string> body(Context&, const ResolveFilenamesArgs& a) {
  std::vector<ResolvedName> out;
  for (auto& m : match_filename_list(a.names, a.message)) {
    // The answer type holds uint64_t positions, so the matcher's positions are converted one by
    // one.
    std::vector<uint64_t> positions(m.positions.begin(), m.positions.end());
    out.emplace_back(std::move(m.token), std::move(positions));
  }
  return answer(out);
}

Decoded<std::string> body(Context& c, const SaveSettingsArgs& a) {
  return answer_or_error(save_settings_body(*c.state, a.settings));
}

Decoded<std::string> body(Context&, const ScanExportSequenceStartArgs& a) {
  return answer(next_export_sequence_number(fs::path(a.destDir), a.prefix, a.ext));
}

Decoded<std::string> body(Context& c, const SetGridInterestArgs& a) {
  AppState& s = *c.state;
  // Without an image cache there is nothing to update, and the page still gets null, not an error.
  if (s.image_cache) update_grid_interest(*s.image_cache, a.revision, a.ids);
  return answer_null();
}

Decoded<std::string> body(Context& c, const SetPickedArgs& a) {
  return answer_or_error(set_picked_body(*c.state, a.fileIds, a.picked));
}

Decoded<std::string> body(Context& c, const SetRatingArgs& a) {
  return answer_or_error(set_rating_body(*c.state, a.fileIds, a.rating));
}

Decoded<std::string> body(Context&, const ShowInExplorerArgs& a) {
  if (auto r = reveal_in_explorer(fs::path(a.path)); !r) return std::unexpected(r.error().to_string());
  return answer_null();
}

Decoded<std::string> body(Context& c, const SuggestCopyDestinationArgs& a) {
  // Read on each call, so a change of settings applies to the next suggestion.
  AppSettings settings = get_settings_body(*c.state);
  return answer(suggest_copy_destination_for(fs::path(a.folder), settings));
}

Decoded<std::string> body(Context& c, const SuggestExportShootDirArgs& a) {
  return answer(find_shoot_folder(fs::path(a.currentFolder), c.state->workflow_suffixes()));
}

// ---- decoding a call into its record -----------------------------------------------

template <class F>
struct FieldOf;
// Only this specialization has a body. Asking for FieldOf of anything else, such as a Needs slot,
// fails quietly inside a requires test, which is how keys are told from slots.
template <class R, class M>
struct FieldOf<json::Field<R, M>> {
  using record = R;
  using member = M;
};

// The order of the tests matters: bool also counts as an integral type and must come first. An
// optional is named by what it holds, so std::optional<uint64_t> gives "integer"; that it may be
// absent is recorded separately in the key.
template <class T>
constexpr std::string_view json_type_name() {
  if constexpr (json::detail::is_optional<T>::value) return json_type_name<typename T::value_type>();
  else if constexpr (std::is_same_v<T, bool>) return "boolean";
  else if constexpr (std::is_same_v<T, std::string>) return "string";
  else if constexpr (std::is_integral_v<T>) return "integer";
  else if constexpr (std::is_floating_point_v<T>) return "number";
  else if constexpr (json::detail::is_vector<T>::value) return "array";
  else if constexpr (std::is_same_v<T, nlohmann::json>) return "any";
  else return "object";  // records and JSON objects
}

// Calls f(field, M*) for each JSON key of a record's description, in order
// (M: the member's type); the invocation parts are skipped.
template <class A, class F>
constexpr void for_each_key(F&& f) {
  std::apply(
      [&](const auto&... p) {
        [[maybe_unused]] auto one = [&](const auto& q) {
          using Q = std::remove_cvref_t<decltype(q)>;
          if constexpr (requires { typename FieldOf<Q>::member; }) {
            static_assert(std::is_same_v<typename FieldOf<Q>::record, A>, "a key of another record");
            // The null pointer only carries the type M to the callback and must not be
            // dereferenced.
            f(q, static_cast<typename FieldOf<Q>::member*>(nullptr));
          }
        };
        (one(p), ...);
      },
      CommandRecord<A>::params);
}

// Compile-time checks of a record's description: every key is required
// exactly when its member is not optional, and occurs once.
template <class A>
consteval bool record_is_sound() {
  // A local vector is allowed here because it is created and freed within the compile-time
  // evaluation.
  bool ok = true;
  std::vector<std::string_view> keys;
  for_each_key<A>([&]<class M>(const auto& q, M*) {
    // The two sides must agree: an optional key with a plain member fails, and so does a required
    // key with an optional member.
    ok = ok && (q.presence == json::Presence::optional) == json::detail::is_optional<M>::value;
    ok = ok && q.presence != json::Presence::defaulted;
    for (auto k : keys) ok = ok && k != q.key;
    keys.push_back(q.key);
  });
  return ok;
}

std::string state_error(std::string_view key, std::string_view command) {
  return fmt::format(
      "state not managed for field `{}` on command `{}`. You must call `.manage()` before using this command", key,
      command);
}

// Fills the record and the context in the record's order: the first failure
// (a missing or wrong key, a part the host lacks) is the answer.
template <class A>
json::Status decode_call(A& args, Context& ctx, CommandHost& host, const CommandCall& call) {
  // Turns a mismatch between a record and its description into a build error at the first use of
  // that record.
  static_assert(record_is_sound<A>(), "the record's keys do not match its members");
  const nlohmann::json* json_args = std::get_if<nlohmann::json>(&call.payload);
  json::Status st;
  // One lambda handles slots and keys alike, so a record's own order decides which error a call
  // with several mistakes reports. If the state slot comes first and the host has no state, a
  // missing key is not even looked at.
  [[maybe_unused]] auto one = [&](const auto& p) -> bool {
    using Q = std::remove_cvref_t<decltype(p)>;
    if constexpr (std::is_same_v<Q, Needs<CallSlot::state>>) {
      if (host.state == nullptr) st = std::unexpected(state_error("state", call.name));
      ctx.state = host.state;
    } else if constexpr (std::is_same_v<Q, Needs<CallSlot::images>>) {
      if (host.images == nullptr) st = std::unexpected(state_error("images", call.name));
      ctx.images = host.images;
    } else if constexpr (std::is_same_v<Q, Needs<CallSlot::window>>) {
      if (!call.caller.window) st = std::unexpected(std::string("current webview is not a WebviewWindow"));
      ctx.window = call.caller.window.get();
    } else if constexpr (std::is_same_v<Q, Needs<CallSlot::app>>) {
      ctx.app = &host;
    } else {
      // json_args is null when the payload is not JSON; the reader is still asked, so it decides
      // what that means for this key.
      auto r = read_argument<typename FieldOf<Q>::member>(json_args, p.key, call.name);
      if (r) {
        args.*(p.member) = std::move(*r);
      } else {
        st = std::unexpected(std::move(r).error());
      }
    }
    return st.has_value();  // false: stop at the first failure
  };
  // The && fold stops at the first false, so parts after a failure are not read. An empty
  // parameter list passes.
  std::apply([&](const auto&... p) { static_cast<void>((one(p) && ...)); }, CommandRecord<A>::params);
  return st;
}

template <class A>
using BodyFn = Decoded<std::string> (*)(Context&, const A&);

// A record has a body when a `body` taking exactly that record is defined above.
template <class A>
concept HasBody = requires { static_cast<BodyFn<A>>(&body); };

// Decodes the call into the record and runs the body: the answer text or the
// first failure.
// None when the body handed the call's responder on.
template <class A>
std::optional<Decoded<std::string>> run_record(CommandHost& host, CommandCall& call) {
  // Context and record live on this stack frame. A body that hands work on must copy or move out
  // whatever the job needs.
  Context ctx;
  ctx.name = CommandRecord<A>::name;
  ctx.responder = &call.responder;
  A args{};
  // Decoding comes before the test for a body, so a wrong argument to an unbuilt command reports
  // the argument error.
  if (auto st = decode_call(args, ctx, host, call); !st) return std::unexpected(std::move(st).error());
  if constexpr (HasBody<A>) {
    auto result = static_cast<BodyFn<A>>(&body)(ctx, args);
    // The Responder has been moved out, so no result may be passed on; the job answers.
    if (ctx.handed_on) return std::nullopt;
    return result;
  } else {
    return std::unexpected(fmt::format("Command {} is not available yet.", ctx.name));
  }
}

using Runner = std::optional<Decoded<std::string>> (*)(CommandHost&, CommandCall&);

// One row of the table. `run` is the run_record instance for the row's record, which lets the
// dispatcher work without knowing the record type.
struct Entry {
  std::string_view name;
  CommandKind kind;
  bool built;
  std::vector<CommandKey> keys;
  Runner run;
};

template <class A>
Entry entry_of() {
  Entry e{CommandRecord<A>::name, CommandRecord<A>::kind, HasBody<A>, {}, &run_record<A>};
  for_each_key<A>([&]<class M>(const auto& q, M*) {
    e.keys.push_back({q.key, q.presence == json::Presence::optional, json_type_name<M>()});
  });
  return e;
}

// Compares each pair once: with names a, b, a the third is checked against both earlier ones and
// fails.
template <class... A>
consteval bool names_unique(TypeList<A...>) {
  std::string_view names[] = {CommandRecord<A>::name...};
  for (size_t i = 0; i < sizeof...(A); ++i)
    for (size_t j = 0; j < i; ++j)
      if (names[i] == names[j]) return false;
  return true;
}
template <class... A>
constexpr size_t count_of(TypeList<A...>) {
  return sizeof...(A);
}
// Adding or removing a command needs this number changed too, so a command cannot drop out of the
// list unnoticed.
static_assert(count_of(AllCommands{}) == 103, "the command table has 103 commands");
static_assert(names_unique(AllCommands{}), "each command name once");

template <class... A>
std::vector<Entry> make_table(TypeList<A...>) {
  return {entry_of<A>()...};
}

// Built on first use and not changed afterwards. The index below and queued async tasks keep
// pointers to its entries, so the vector must not grow or be rebuilt.
const std::vector<Entry>& table() {
  static const std::vector<Entry> t = make_table(AllCommands{});
  return t;
}

const Entry* find_entry(std::string_view name) {
  // The keys are views of the records' own names, and the initialization runs once even when
  // several threads ask first.
  static const std::unordered_map<std::string_view, const Entry*> index = [] {
    std::unordered_map<std::string_view, const Entry*> m;
    for (const auto& e : table()) m.emplace(e.name, &e);
    return m;
  }();
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

}  // namespace
}  // namespace commands

namespace {

using commands::Entry;

// Both the window label and the page address must match, so another page loaded in the main window
// is refused. The prefix includes the slash after the host, so a longer host name that merely
// starts the same way does not pass.
bool is_main_page(const Caller& caller) {
  return caller.label == "main" && caller.page_uri.starts_with("zsapp://localhost/");
}

}  // namespace

std::vector<CommandInfo> command_table() {
  std::vector<CommandInfo> out;
  for (const auto& e : commands::table()) out.push_back({e.name, e.kind, e.built, e.keys});
  return out;
}

// The ordered JSON type keeps the keys as written here. An absent image origin is sent as null, so
// the key itself is present either way.
std::string platform_record_json(const std::optional<std::string>& image_origin) {
  nlohmann::ordered_json j{{"os", "linux"},
                           {"separator", "/"},
                           {"caseSensitivePaths", true},
                           {"imageOrigin", image_origin ? nlohmann::ordered_json(*image_origin) : nullptr},
                           {"galleryHost", std::string(kGalleryServiceHost)}};
  // Bytes that are not valid UTF-8 become replacement characters; the default handler would throw.
  return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Returns false only for an unknown name, and then leaves `call` untouched, because handle_command
// still needs its name and responder. After true the call may have been moved from.
bool dispatch_command(CommandHost& host, CommandCall& call) {
  const Entry* e = commands::find_entry(call.name);
  if (e == nullptr) return false;
  if (!is_main_page(call.caller)) {
    call.responder.reject(fmt::format("Command {} refused: caller is not the main window's page", e->name));
    return true;
  }
  // Sync and inline commands both run to the end of their body on the calling thread, so the
  // caller waits for them.
  if (e->kind != CommandKind::async) {
    std::optional<Decoded<std::string>> result;
    try {
      result = e->run(host, call);
    } catch (...) {
      // If the body had already handed its Responder on before throwing, the answer below finds an
      // empty sink and does nothing.
      result = std::unexpected(exception_text(std::current_exception(), next_task_number()));
    }
    if (result) answer_call(call.responder, std::move(*result));
    return true;
  }
  if (host.runtime == nullptr) {
    call.responder.reject("asynchronous runtime is not running");
    return true;
  }
  // Shared because the task is stored in a copyable std::function, while the call holds a
  // Responder that can only be moved.
  auto owned = std::make_shared<CommandCall>(std::move(call));
  CommandHost* h = &host;
  // Decoding also happens on the worker, so argument errors of async commands are answered from
  // there. `e` points into the static table; `h` is the host itself, not a copy.
  host.runtime->spawn([e, h, owned] {
    std::optional<Decoded<std::string>> result;
    try {
      result = e->run(*h, *owned);
    } catch (...) {
      result = std::unexpected(exception_text(std::current_exception(), next_task_number()));
    }
    if (result) answer_call(owned->responder, std::move(*result));
  });
  return true;
}

void handle_command(CommandHost& host, CommandCall call) {
  if (!dispatch_command(host, call)) call.responder.reject(fmt::format("Command {} not found", call.name));
}

}  // namespace zs
