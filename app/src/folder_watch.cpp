// The folder watcher: one non-recursive inotify watch, a reader thread, and a
// notifier thread per burst of changes that emits "folder-changed" after
// 500 ms of quiet.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

#include "zs/app/app_state.hpp"
#include "zs/app/catalog.hpp"
#include "zs/core/path_key.hpp"

namespace zs {

namespace {

constexpr uint32_t kWatchMask =
    IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr auto kQuietPeriod = std::chrono::milliseconds(500);

std::atomic<size_t> g_live_watches{0};

// Shared by the watch and its detached notifier threads, so a notifier can finish after the watch
// is gone. The path and the sink are set before the reader starts and are just read afterwards.
struct ChangeState {
  std::atomic<uint64_t> counter{0};
  std::atomic<bool> notifier{false};
  std::string path;  // as the interface sent it
  FolderEventSink emit;
};

void run_folder_change_notifier(std::shared_ptr<ChangeState> s) {
  while (true) {
    uint64_t last = s->counter.load();
    std::this_thread::sleep_for(kQuietPeriod);
    if (s->counter.load() != last) continue;
    // The flag is given up before the counter is read again. A change in between either finds the
    // flag clear and starts a new notifier, or shows up in the second read. With the steps
    // swapped, a change could find the flag still set and go unreported.
    s->notifier.store(false);
    if (s->counter.load() == last) {
      if (s->emit) {
        // An exception that left this detached thread would end the process.
        try {
          s->emit("folder-changed",
                  nlohmann::json(s->path).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
        } catch (...) {
        }
      }
      return;
    }
    bool expected = false;
    if (!s->notifier.compare_exchange_strong(expected, true)) return;  // a newer notifier took over
  }
}

void count_change(const std::shared_ptr<ChangeState>& s) {
  // Counted before the flag is tried, so a notifier that is already running sees the change and
  // waits another quiet period.
  s->counter.fetch_add(1);
  bool expected = false;
  if (s->notifier.compare_exchange_strong(expected, true)) {
    try {
      std::thread(run_folder_change_notifier, s).detach();
    } catch (...) {
      // No thread was started, so the flag is released and the next change can try again.
      s->notifier.store(false);
    }
  }
}

}  // namespace

bool is_own_working_file(std::string_view name) {
  // Both marks are eight bytes long, so a shorter name can't match either.
  if (name.size() < 8) return false;
  return name.starts_with(".korvid-") || name.ends_with(".partial");
}

// Owns both descriptors and the reader thread. The destructor tests each of them, so a watch that
// was set up halfway can be destroyed as well.
struct InotifyWatch {
  int fd = -1;
  int stop_fd = -1;
  std::thread reader;
  std::shared_ptr<ChangeState> changes;

  ~InotifyWatch() {
    // The write wakes the reader out of its endless poll. The join must come before the closes, or
    // the reader could poll a descriptor number already given to something else.
    if (stop_fd >= 0) {
      uint64_t one = 1;
      ssize_t n = ::write(stop_fd, &one, sizeof one);
      (void)n;
    }
    if (reader.joinable()) reader.join();
    if (fd >= 0) {
      ::close(fd);
      g_live_watches.fetch_sub(1);
    }
    if (stop_fd >= 0) ::close(stop_fd);
  }

  // on_folder_event for each record read from the descriptor.
  void read_events() {
    // The records are read in place through a cast, so the buffer needs their alignment.
    alignas(inotify_event) char buf[16384];
    while (true) {
      pollfd fds[2] = {{fd, POLLIN, 0}, {stop_fd, POLLIN, 0}};
      int r = ::poll(fds, 2, -1);
      if (r < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Tested before the folder's events, so a stop request wins and pending changes are dropped.
      if (fds[1].revents != 0) return;
      if ((fds[0].revents & POLLIN) == 0) continue;
      ssize_t len = ::read(fd, buf, sizeof buf);
      if (len <= 0) {
        if (len < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        return;  // watcher errors are ignored; nothing more can be read
      }
      for (ssize_t off = 0; off + static_cast<ssize_t>(sizeof(inotify_event)) <= len;) {
        auto* ev = reinterpret_cast<inotify_event*>(buf + off);
        // Advanced before any of the continues below, so a skipped record can't be read twice.
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        if (ev->mask & IN_Q_OVERFLOW) {
          count_change(changes);  // events were lost: one change
          continue;
        }
        // Drops records that the kernel sends unasked, such as the one for a removed watch.
        if ((ev->mask & kWatchMask) == 0) continue;
        // A record without a name is about the folder itself and counts as a change.
        if (ev->len > 0) {
          // The kernel pads names with zero bytes, so ev->len can be longer than the name.
          std::string_view name(ev->name, ::strnlen(ev->name, ev->len));
          if (is_own_working_file(bytes_to_string_lossy(name))) continue;
        }
        count_change(changes);
      }
    }
  }
};

size_t live_folder_watch_count() { return g_live_watches.load(); }

// A path that is missing or not a folder counts as success and leaves the present watch running.
// The same holds for the watch when a later step fails, because the swap comes last.
Decoded<std::monostate> watch_folder_body(AppState& state, const std::string& path, FolderEventSink emit) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::monostate{};
  auto w = std::make_shared<InotifyWatch>();
  w->changes = std::make_shared<ChangeState>();
  w->changes->path = path;
  w->changes->emit = std::move(emit);
  w->fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (w->fd < 0) return std::unexpected(os_error(errno).to_string());
  // Raised as soon as the descriptor exists, since the destructor lowers it for any open
  // descriptor, early returns included.
  g_live_watches.fetch_add(1);
  if (::inotify_add_watch(w->fd, path.c_str(), kWatchMask | IN_ONLYDIR) < 0)
    return std::unexpected(os_error(errno).to_string());
  w->stop_fd = ::eventfd(0, EFD_CLOEXEC);
  if (w->stop_fd < 0) return std::unexpected(os_error(errno).to_string());
  // The thread gets a plain pointer: a shared one would keep the watch alive from within, and the
  // destructor that stops the thread would not run. The join there keeps the pointer valid.
  InotifyWatch* raw = w.get();
  try {
    w->reader = std::thread([raw] { raw->read_events(); });
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
  std::shared_ptr<void> old = state.folder_watch.with([&](std::optional<FolderWatch>& watch) {
    std::shared_ptr<void> previous = watch ? std::move(watch->handle) : nullptr;
    watch = FolderWatch{std::static_pointer_cast<void>(w)};
    return previous;
  });
  old.reset();  // stops the old reader and closes its descriptor, outside the lock
  return std::monostate{};
}

}  // namespace zs
