// The clipboard's file list in the forms file managers exchange
// (zs/host/clipboard_text.hpp reads them), re-encoded as the CF_HDROP block and
// the drop effect that the platform layer reads and writes.
#include <gtk/gtk.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gtk_platform.hpp"
#include "zs/host/clipboard_text.hpp"
#include "zs/win32/clipboard.hpp"
#include "zs/win32/file_primitives.hpp"

namespace zs {
namespace {

// Asked for first by start_read, since one text in this form carries both the verb and the files.
constexpr const char* kGnomeTarget = "x-special/gnome-copied-files";
constexpr const char* kUriListTarget = "text/uri-list";
// Consulted only after the URI list has given files; the list itself has no place for a cut or
// copy mark.
constexpr const char* kKdeCutTarget = "application/x-kde-cutselection";
// Bounds two separate waits, read_files for its answer and run_on_main for its task, each counted
// from its own start.
constexpr auto kReadLimit = std::chrono::seconds(2);
// These values are registered as the info numbers in kTargets and come back in offer_data, which
// picks the text by them.
enum TargetInfo : guint { kGnome, kUriList, kKdeCut };

GtkClipboard* clipboard() { return gtk_clipboard_get(GDK_SELECTION_CLIPBOARD); }

// Ownership of the default context is the test, so it holds inside callbacks of the running main
// loop and not merely on the thread that started the program.
bool on_main_thread() { return g_main_context_is_owner(g_main_context_default()); }

// Runs `fn` on the main thread and waits for it (at once when already there);
// `late` when the main loop does not get to it in time.
template <class T>
T run_on_main(std::function<T()> fn, T late) {
  if (on_main_thread()) return fn();
  // The lock pair and the result slot are shared with the task, so a caller that has timed out can
  // leave while the task still writes into them.
  auto done = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  auto result = std::make_shared<std::optional<T>>();
  post_to_main([done, result, fn = std::move(fn)] {
    // The work runs before the lock is taken. Held during fn, the lock would keep a timed-out
    // waiter from returning until fn was done.
    T value = fn();
    std::lock_guard lock(done->first);
    *result = std::move(value);
    done->second.notify_all();
  });
  std::unique_lock lock(done->first);
  // The predicate covers a value stored before the wait began as well as spurious wake-ups.
  if (!done->second.wait_for(lock, kReadLimit, [&] { return result->has_value(); })) return late;
  return std::move(**result);
}

// ---- reading

std::string text_of(GtkSelectionData* data) {
  // A target the clipboard's owner does not offer comes back with a negative length; it is treated
  // like empty text, which the parsers take as no file list.
  if (data == nullptr || gtk_selection_data_get_length(data) <= 0) return {};
  return std::string(reinterpret_cast<const char*>(gtk_selection_data_get_data(data)),
                     static_cast<size_t>(gtk_selection_data_get_length(data)));
}

// Shared by the waiting reader and the chain of request callbacks, so an answer that comes after
// the time limit still has somewhere to go.
struct ReadState {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::vector<std::string> files;
  bool cut = false;
  // Fills in the files and the cut flag before setting done, all under one lock, so a reader that
  // sees done also sees both values.
  void finish(std::vector<std::string> f, bool c) {
    std::lock_guard lock(mutex);
    files = std::move(f);
    cut = c;
    done = true;
    cv.notify_all();
  }
};
using ReadPtr = std::shared_ptr<ReadState>;

// Starts one asynchronous request and passes its text to then. The continuation is a plain
// function pointer that cannot capture, which is why the state travels beside it in a
// heap-allocated Call.
void request(const char* target, ReadPtr state, void (*then)(const std::string&, ReadPtr)) {
  struct Call {
    ReadPtr state;
    void (*then)(const std::string&, ReadPtr);
  };
  gtk_clipboard_request_contents(
      clipboard(), gdk_atom_intern_static_string(target),
      [](GtkClipboard*, GtkSelectionData* data, gpointer p) {
        // GTK answers a request once, so the callback takes ownership here and Call is freed on
        // return.
        std::unique_ptr<Call> call(static_cast<Call*>(p));
        call->then(text_of(data), call->state);
      },
      new Call{std::move(state), then});
}

// gnome-copied-files first; else the uri-list with the KDE cut flag.
void start_read(ReadPtr state) {
  request(kGnomeTarget, std::move(state), [](const std::string& text, ReadPtr s) {
    // A missing target gives empty text, whose first line is neither "copy" nor "cut", so the
    // chain falls through to the URI list.
    if (auto gnome = parse_gnome_copied_files(text)) return s->finish(std::move(gnome->files), gnome->cut);
    request(kUriListTarget, std::move(s), [](const std::string& list, ReadPtr s2) {
      auto files = parse_uri_list(list);
      // Without files the cut flag has no use, and the read ends here with one request saved.
      if (files.empty()) return s2->finish({}, false);
      auto* held = new std::vector<std::string>(std::move(files));
      // The last step must carry the files as well as the state, which request has no room for, so
      // it makes its own GTK call.
      struct Pending {
        ReadPtr state;
        std::unique_ptr<std::vector<std::string>> files;
      };
      gtk_clipboard_request_contents(
          clipboard(), gdk_atom_intern_static_string(kKdeCutTarget),
          [](GtkClipboard*, GtkSelectionData* data, gpointer p) {
            std::unique_ptr<Pending> pending(static_cast<Pending*>(p));
            pending->state->finish(std::move(*pending->files), kde_cut_selected(text_of(data)));
          },
          new Pending{std::move(s2), std::unique_ptr<std::vector<std::string>>(held)});
    });
  });
}

// None stands for a timeout as well as for a clipboard without files; callers cannot tell the two
// apart.
std::optional<ClipboardBlocks> read_files() {
  auto state = std::make_shared<ReadState>();
  if (on_main_thread()) {
    // Wait in a nested loop (the requests answer through the main loop).
    start_read(state);
    // The monotonic clock counts microseconds, so the 2 s limit is added as 2,000,000.
    auto until = g_get_monotonic_time() + std::chrono::microseconds(kReadLimit).count();
    while (!state->done && g_get_monotonic_time() < until) g_main_context_iteration(nullptr, TRUE);
  } else {
    // The requests start on the main loop, where their callbacks run too, while this thread sleeps
    // on the condition variable.
    post_to_main([state] { start_read(state); });
    std::unique_lock lock(state->mutex);
    state->cv.wait_for(lock, kReadLimit, [&] { return state->done; });
  }
  // The lock orders this look at the state against a finish that may still arrive on the main
  // thread.
  std::lock_guard lock(state->mutex);
  if (!state->done || state->files.empty()) return std::nullopt;
  return ClipboardBlocks{build_dropfiles(state->files), drop_effect_bytes(state->cut)};
}

// ---- writing

struct Offer {
  std::vector<std::string> uris;
  bool cut = false;
};

const GtkTargetEntry kTargets[] = {
    {const_cast<gchar*>(kGnomeTarget), 0, kGnome},
    {const_cast<gchar*>(kUriListTarget), 0, kUriList},
    {const_cast<gchar*>(kKdeCutTarget), 0, kKdeCut},
};

// GTK calls this when a program asks for the data. For files A and B that were cut, the three
// forms are "cut\nA\nB" without a final newline, "A\r\nB\r\n", and "1".
void offer_data(GtkClipboard*, GtkSelectionData* data, guint info, gpointer p) {
  const auto& offer = *static_cast<Offer*>(p);
  std::string text;
  if (info == kGnome) {
    text = offer.cut ? "cut" : "copy";
    for (const auto& u : offer.uris) text += "\n" + u;
  } else if (info == kUriList) {
    for (const auto& u : offer.uris) text += u + "\r\n";
  } else {
    text = offer.cut ? "1" : "0";
  }
  // The 8 is the number of bits per unit, which marks the data as a plain byte string.
  gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8, reinterpret_cast<const guchar*>(text.data()),
                         static_cast<gint>(text.size()));
}

// Turns the blocks back into URIs. Paths that have no URI form are skipped, and if none is left
// the clipboard stays as it was.
bool set_files(const ClipboardBlocks& blocks) {
  auto offer = std::make_unique<Offer>();
  for (const auto& path : read_dropfiles(blocks.hdrop)) {
    if (gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr)) {
      offer->uris.emplace_back(uri);
      g_free(uri);
    }
  }
  if (offer->uris.empty()) return false;
  // A missing effect block counts as a copy.
  offer->cut = blocks.effect && drop_effect_is_move(*blocks.effect);
  // Ownership leaves the unique_ptr because std::function needs a copyable callable. From here
  // GTK's clear callback frees the offer, or the failure branch does.
  return run_on_main<bool>([o = offer.release()] {
    bool ok = gtk_clipboard_set_with_data(clipboard(), kTargets, G_N_ELEMENTS(kTargets), offer_data,
                                          [](GtkClipboard*, gpointer p) { delete static_cast<Offer*>(p); }, o);
    // GTK ignores the clear callback when it could not take the clipboard, so the offer has to be
    // freed here.
    if (!ok) delete o;
    return ok != FALSE;
  }, false);
}

// Takes the clipboard over with nothing on it: a list cut elsewhere is gone too.
void empty_files() {
  run_on_main<bool>([] {
    // The count passed with this array is 0, so the entry is never offered; it only gives the call
    // a valid pointer.
    static const GtkTargetEntry kNone[] = {{const_cast<gchar*>("application/x-zelnor-empty"), 0, 0}};
    gtk_clipboard_set_with_data(
        clipboard(), kNone, 0, [](GtkClipboard*, GtkSelectionData*, guint, gpointer) {},
        [](GtkClipboard*, gpointer) {}, nullptr);
    return true;
  }, false);
}

}  // namespace

void install_gtk_clipboard() {
  set_clipboard_backend({
      [] { return std::expected<void, std::string>(); },
      [] {},
      [] { return read_files(); },
      [](const ClipboardBlocks& b) { return set_files(b); },
      [] { empty_files(); },
  });
}

}  // namespace zs
