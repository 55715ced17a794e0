#pragma once
// Dragging photos out of the window as files: the list offered, and the
// one-result channel between the drag on the main thread and the waiting job.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zs/app/dispatcher.hpp"

namespace zs {

inline constexpr std::string_view kNativeDragAbortedText = "Native file drag aborted";

// The paths of the ids in order, each path key once (a key counts as seen
// even when its file test fails), existing regular files only.
std::vector<std::string> native_drag_list(AppState& state, const std::vector<uint64_t>& file_ids);

// Room for one drag result. The sending end marks the channel closed when it
// goes away, sent or not.
struct DragChannel {
  std::mutex lock;
  std::condition_variable changed;
  std::optional<Decoded<std::string>> result;
  bool sender_gone = false;
};
class DragSender {
 public:
  explicit DragSender(std::shared_ptr<DragChannel> channel) : channel_(std::move(channel)) {}
  DragSender(const DragSender&) = delete;
  DragSender& operator=(const DragSender&) = delete;
  ~DragSender();
  // Dropped silently when nobody waits any more.
  void send(Decoded<std::string> result);

 private:
  std::shared_ptr<DragChannel> channel_;
};

// On the main thread: runs the drag of `paths` and sends its outcome.
void native_drag_main_task(DragSender& sender, const std::vector<std::string>& paths);
// Waits without a time limit: the result, or "Native file drag aborted" when
// the sender went away without one.
Decoded<std::string> wait_native_drag_blocking(DragChannel& channel);

// Test builds: with ZS_TEST_SET drag=copied|cancelled|none|gone, a main thread
// stand-in whose drags end so (gone drops every task unrun); each drag's
// offered paths go to `log`. None otherwise.
std::optional<MainThreadRunner> test_drag_runner(std::function<void(const nlohmann::json& drag)> log);

}  // namespace zs
