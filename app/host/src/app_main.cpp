/*
 * Takes the program from its arguments to the end of the window loop. The registration flags
 * finish early, and a second start hands its arguments to the running instance and leaves.
 * Otherwise the application state comes first, then image serving where it is built in, the
 * context on a thread of its own, GTK, and last the host options that tie these together for
 * run_host. Failures from the context step onwards leave through end_process, because worker
 * threads may already be running.
 */
#include "zs/host/app_main.hpp"

#include <pthread.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "zs/app/app_state.hpp"
#include "zs/app/dispatcher.hpp"
#include "zs/win32/log.hpp"
#include "zs/app/launch.hpp"
#include "zs/app/shell_registration.hpp"
#include "zs/core/link_log.hpp"
#include "zs/storage/data_root.hpp"
#include "zs/win32/allocator.hpp"
#include "zs/win32/protect.hpp"
#include "zs/win32/seams.hpp"
#if __has_include("zs/app/zsimg.hpp")
#include "zs/app/background_jobs.hpp"
#include "zs/app/zsimg.hpp"
#define ZS_HAVE_IMAGE_SERVING 1
#endif

namespace zs {

namespace {

void setup_logging() {
  const char* no_color = std::getenv("NO_COLOR");
  std::shared_ptr<spdlog::logger> logger;
  // An empty NO_COLOR counts as unset; any other value, even "0", selects the plain logger.
  if (no_color != nullptr && *no_color != '\0') {
    logger = spdlog::stderr_logger_mt("zs");
  } else {
    logger = spdlog::stderr_color_mt("zs");
  }
  logger->set_pattern("%Y-%m-%dT%H:%M:%S.%e %l %v");
  const char* filter = std::getenv("ZS_LOG");
  // An unset or empty ZS_LOG means info; spdlog turns a level name it does not know into off.
  logger->set_level(filter != nullptr && *filter ? spdlog::level::from_str(filter)
                                                 : spdlog::level::info);
  spdlog::set_default_logger(logger);
}

// The registration flags: no window, logger, state or pool; nothing printed.
int run_registration(bool install) {
  auto root = app_data_root();
  if (!root) return 1;
  return refresh_raw_thumbnail_registration(install, *root) ? 0 : 1;
}

// Shared by app_main and the context thread without a lock: app_main reads result only after the
// join. An empty result means the build failed.
struct ContextJob {
  const AssetTable* assets;
  std::optional<AppContext> result;
};

void* context_thread(void* p) {
  auto* job = static_cast<ContextJob*>(p);
  // Linux allows 15 characters in a thread name; this one has 14.
  pthread_setname_np(pthread_self(), "zs-app-context");
  if (seams::fault("app_context") != 0) return nullptr;
  // An exception leaving a thread function would terminate the process, so it is swallowed here
  // and app_main reports the empty result instead.
  try {
    job->result = build_app_context(*job->assets);
  } catch (...) {
  }
  return nullptr;
}

// Ends the process at once: worker threads keep running until then, so no
// shared object is torn down under them.
[[noreturn]] void end_process(int status) {
  // _exit runs no destructors or exit handlers and does not flush stdio, so buffered output is
  // written out first.
  std::fflush(nullptr);
  _exit(status);
}

}  // namespace

int app_main(int argc, char** argv, const AssetTable& assets,
             const std::function<void(HostOptions&)>& customise) {
  tune_process_allocator();
  // Copied before host_init receives argc and argv, since GTK may remove options from them.
  std::vector<std::string> args(argv, argv + argc);
  if (args.size() > 1 &&
      (args[1] == "--install-raw-thumbnails" || args[1] == "--uninstall-raw-thumbnails"))
    return run_registration(args[1] == "--install-raw-thumbnails");

  setup_logging();
  std::optional<fs::path> cwd;
  std::error_code ec;
  // When the current folder cannot be read, cwd stays empty: the launch target is parsed without
  // one and a hand-over sends an empty string.
  if (auto p = fs::current_path(ec); !ec) cwd = p;
  auto launch_target = parse_launch_target(args, cwd);

  // The same identifier names the instance lock, the host folders and the context, so one
  // environment value separates all three.
  std::string identifier = app_identifier_for(kAppIdentifier, std::getenv(kWorkRootVariable));
  // A second start hands over before it opens any store or starts any thread.
  int listen_fd = -1;
  // Without an instance folder the program still starts, with no single-instance check and
  // listen_fd left at -1.
  if (auto dir = instance_folder()) {
    auto claim = claim_single_instance(*dir, identifier, args, cwd ? cwd->string() : std::string());
    if (claim.role == InstanceRole::handed_over) return 0;
    if (claim.role == InstanceRole::no_answer) {
      std::fprintf(stderr, "Zelnor Select is already running but did not answer\n");
      return 1;
    }
    if (!claim.note.empty()) spdlog::warn("{}", claim.note);
    listen_fd = claim.listen_fd;
  }

  // Set before the application state is built, so text reaching the sink during that step is
  // already logged.
  set_log_sink([](std::string_view text) { spdlog::warn("{}", text); });
  auto state = new_app_state(launch_target);
  for (const auto& warning : state->startup_warnings) spdlog::warn("{}", warning);
  if (state->data_root) init_link_log(*state->data_root);

#if ZS_HAVE_IMAGE_SERVING
  auto images = start_image_scheme(*state);
  // The launch photo's fast preview goes on the first lane before the window exists.
  setup_launch_preview(*state, *images->image_queue);
#if ZS_TEST_SEAMS
  // ZS_TEST_SET drop_image_queue_at=N: the page sees its pending requests dropped.
  if (auto at = seams::test_int("drop_image_queue_at"); at && *at > 0)
    drop_image_queue_when_waiting(images->image_queue, static_cast<size_t>(*at), [](size_t waiting) {
      spdlog::info("image queue dropped with {} waiting", waiting);
    });
#endif
#endif

  ContextJob job{&assets, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 8388608 is 8 × 1024 × 1024, the 8MiB named in kStackThreadText; change both together.
  pthread_attr_setstacksize(&attr, 8388608);
  pthread_t tid;
  if (pthread_create(&tid, &attr, context_thread, &job) != 0) {
    std::fprintf(stderr, "%s\n", kStackThreadText);
    end_process(kFatalExitStatus);
  }
  pthread_attr_destroy(&attr);
  // job lives on this stack and the thread writes into it, so the join must come before result is
  // read.
  pthread_join(tid, nullptr);
  if (!job.result) {
    std::fprintf(stderr, "%s\n", kContextFailedText);
    end_process(kFatalExitStatus);
  }
  // build_app_context filled in the plain kAppIdentifier; the one derived from the environment
  // replaces it before the context is moved into the options.
  job.result->identifier = identifier;

  if (!host_init(&argc, &argv)) {
    std::fprintf(stderr, "%s: cannot open display\n", kFatalRunText);
    end_process(kFatalExitStatus);
  }

  // The options and commands hold plain pointers to these objects; being static, they last until
  // the process ends.
  static LaunchWindow launch;
  // The second argument is never below 2: one physical core gives 2, eight give 8.
  static Runtime runtime(4, std::max(2u, physical_core_count()));
  static CommandHost commands;
  commands.state = state.get();
  commands.runtime = &runtime;

  HostOptions options;
  options.context = std::move(*job.result);
  options.folders = host_folders(identifier);
  options.state = state.get();
  options.commands = &commands;
  options.launch = &launch;
  options.instance_listen_fd = listen_fd;
#if ZS_HAVE_IMAGE_SERVING
  commands.images = images->image_queue.get();
  // A page (re)loaded in the main view starts its grid revisions afresh.
  options.page_committed = [cache = state->image_cache] {
    if (cache) reset_grid_interest(*cache);
  };
  options.zsimg = [images](SchemeRequest r, SchemeReply reply) {
    // The path as WebKit gives it; the query after the first "?" of the URI; neither decoded.
    auto query = split_image_uri(r.uri).second;
    std::string path = std::move(r.path);
    // SchemeReply is move-only, and the shared pointer lets the lambda holding it be copied. If
    // the last copy goes away unanswered, the reply's destructor finishes the request.
    auto shared = std::make_shared<SchemeReply>(std::move(reply));
    handle_image_request(images, r.view_label, ImageRequestInfo{path, query, r.origin},
                         ImageResponder([shared](HttpAnswer a) {
                           // The body goes into shared_body, so the bytes are shared, not copied.
                           // Content-Type has its own field and is left out of the header list to
                           // avoid sending it twice.
                           SchemeAnswer out{a.status, a.header("Content-Type"), {}, {}, a.body};
                           for (auto& [k, v] : a.headers)
                             if (k != "Content-Type") out.headers.emplace_back(k, v);
                           shared->respond(std::move(out));
                         }));
  };
#endif
  // Runs after every option is set, so a test host can replace or wrap the final handlers, such as
  // zsimg, before the window exists.
  if (customise) customise(options);
  if (!run_host(options)) {
    std::fprintf(stderr, "%s: the window could not be built\n", kFatalRunText);
    end_process(kFatalExitStatus);
  }
  // The process ends with the loop; worker threads are not joined.
  end_process(0);
}

}  // namespace zs
