/*
 * Runs a native file drag on the main thread while another thread waits for its outcome. Ids
 * become a list of existing files, the main task sends the drag's result into a shared channel,
 * and the waiter sleeps on that channel's condition variable. The channel's lock guards both the
 * result and the flag saying the sender is gone, so the waiter wakes even when the task never
 * runs.
 */
#include "zs/app/native_drag.hpp"

#include <system_error>
#include <thread>
#include <unordered_set>

#include "zs/app/app_state.hpp"
#include "zs/app/file_ids.hpp"
#include "zs/core/path_key.hpp"
#include "zs/win32/drag.hpp"
#include "zs/win32/seams.hpp"

namespace zs {

std::vector<std::string> native_drag_list(AppState& state, const std::vector<uint64_t>& file_ids) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  for (uint64_t id : file_ids) {
    auto path = file_path_for_id(*state.file_ids, id);
    if (!path) continue;
    // Duplicates are judged by path key, so two ids for one key give one entry, at the first one's
    // place.
    if (!seen.insert(path_key(*path)).second) continue;
    std::error_code ec;
    // A file that can't be examined counts as not regular and is dropped without an error.
    if (fs::is_regular_file(*path, ec)) out.push_back(path->native());
  }
  return out;
}

// Destroying the sender without a result releases the waiter, which then reports an aborted drag.
DragSender::~DragSender() {
  {
    std::lock_guard g(channel_->lock);
    channel_->sender_gone = true;
  }
  channel_->changed.notify_all();
}

void DragSender::send(Decoded<std::string> result) {
  {
    std::lock_guard g(channel_->lock);
    // The first result stays; later ones are ignored.
    if (!channel_->result) channel_->result = std::move(result);
  }
  channel_->changed.notify_all();
}

void native_drag_main_task(DragSender& sender, const std::vector<std::string>& paths) {
  sender.send(run_native_file_drag(paths));
}

// Call once per channel, as the result is moved out.
Decoded<std::string> wait_native_drag_blocking(DragChannel& channel) {
  std::unique_lock g(channel.lock);
  channel.changed.wait(g, [&] { return channel.result.has_value() || channel.sender_gone; });
  // The result is looked at before the flag, so one sent just before the sender was destroyed
  // still arrives.
  if (channel.result) return std::move(*channel.result);
  return std::unexpected(std::string(kNativeDragAbortedText));
}

#if ZS_TEST_SEAMS
// An unset or unknown mode gives no runner and leaves the drag function alone.
std::optional<MainThreadRunner> test_drag_runner(std::function<void(const nlohmann::json&)> log) {
  auto mode = seams::test_value("drag");
  if (!mode) return std::nullopt;
  com::HRESULT result = com::S_OK;
  com::DWORD effect = com::DROPEFFECT_NONE;
  if (*mode == "copied") {
    result = com::DRAGDROP_S_DROP;
    effect = com::DROPEFFECT_COPY;
  } else if (*mode == "cancelled") {
    result = com::DRAGDROP_S_CANCEL;
  } else if (*mode == "none") {
    // A drop whose effect stays NONE: it succeeded, but nothing was taken.
    result = com::DRAGDROP_S_DROP;
  } else if (*mode != "gone") {
    return std::nullopt;
  }
  set_do_drag_drop([result, effect, mode = *mode, log](com::IDataObject* data, com::IDropSource*, com::DWORD,
                                                       com::DWORD* taken) {
    log({{"paths", data_object_paths(data)}, {"outcome", mode}});
    *taken = effect;
    return result;
  });
  bool gone = *mode == "gone";
  return MainThreadRunner([gone](std::function<void()> task) -> std::optional<std::string> {
    if (gone) return std::nullopt;  // the task is destroyed here, unrun
    std::thread(std::move(task)).detach();
    return std::nullopt;
  });
}
#else
std::optional<MainThreadRunner> test_drag_runner(std::function<void(const nlohmann::json&)>) { return std::nullopt; }
#endif

}  // namespace zs
