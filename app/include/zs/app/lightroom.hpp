#pragma once
// The Lightroom commands' work: the exchange root of a run, the photos of a
// send with their marks, and the blocking tasks that install the plug-in,
// write requests and dispatch them.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zs/app/records.hpp"
#include "zs/app/small_commands.hpp"
#include "zs/storage/marks_store.hpp"
#include "zs/win32/lightroom_exchange.hpp"
#include "zs/win32/lightroom_plugin.hpp"

namespace zs {

namespace fs = std::filesystem;

struct AppState;

// "Lightroom" under the data root, else under the private temporary folder.
fs::path lightroom_root(const AppState& state);
// The launchable path of the running program, else "zelnor-select".
fs::path lightroom_program_path();

TransferStatus transfer_status_record(const LrTransferStatus& s);

inline constexpr std::string_view kLightroomSelectPhotosText = "Select at least one photo to add to Lightroom Classic.";
inline constexpr std::string_view kLightroomSelectionChangedText =
    "Selection changed. Reopen the folder and review the photos.";

// A send as the command hands it to its blocking task.
struct LightroomSend {
  fs::path plugin_dir;
  fs::path root;
  fs::path program;
  std::string store;
  std::vector<TransferPhotoInput> photos;
  std::optional<std::string> folder;  // none for a missing or empty folderPath
  bool copies = false;
  bool develop = false;
  bool selected_only = false;
};

// What a send reads under the marks-store lock: the store's identity
// ("default-store" without one) and each photo's marks, into `send`.
void read_send_marks(std::optional<MarksStore>& marks, const std::vector<fs::path>& paths, LightroomSend& send);

// The command's own steps: the plug-in folder, every id resolved and every
// file tested, then the marks read under the marks-store lock (held for the
// reads only). Fails before anything is written.
CommandResult<LightroomSend> prepare_lightroom_send(AppState& state, const std::vector<uint64_t>& file_ids);
CommandResult<TransferStatus> send_photos_blocking(const LightroomSend& send);
TransferStatus poll_transfer_blocking(const fs::path& root, const std::string& request_id);
CommandResult<TransferStatus> resume_transfer_blocking(const fs::path& plugin_dir, const fs::path& root,
                                                       const fs::path& program, const std::string& request_id);
CommandResult<TransferStatus> restart_and_resume_blocking(const fs::path& root, const std::string& request_id);
LightroomStatus lightroom_status_blocking(const fs::path& root);
// Photos of `file_ids` (each listing counted) lying below the system's temporary folder.
uint64_t lightroom_temporary_files(AppState& state, const std::vector<uint64_t>& file_ids);
CommandResult<void> lightroom_open_plugin_folder();

struct FileIdRegistry;
// The pending share descriptors of the root as texts, oldest first.
std::vector<std::string> list_pending_shares_blocking(const fs::path& root);
// Takes a share: every check and the acknowledgement, then each JPEG
// registered and linked to its source photo when the sources file names one
// that passes the tests.
CommandResult<ShareReadResult> read_share_blocking(const fs::path& root, const std::string& descriptor_path,
                                                   FileIdRegistry& registry);
// A source path that may be linked: absolute and not "//", a photo
// extension, and an existing entry that is neither a folder nor a link.
bool share_source_linkable(const std::string& source);

}  // namespace zs
