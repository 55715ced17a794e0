#pragma once
// The files of the Lightroom exchange folder as the program writes and reads
// them: the transfer request, the trigger, the result snapshot and the plug-in's
// announcement. Files the program writes are sorted-key JSON, replaced whole
// through a flushed temporary sibling; files the plug-in writes are read only
// when regular and at most 64 MiB, anything else reading as absent.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "zs/win32/io_error.hpp"

namespace zs {

namespace fs = std::filesystem;

inline constexpr uint32_t kLightroomPluginVersion = 11;
inline constexpr std::string_view kLightroomToolkitId = "example.zelnor.select.lightroom";
// Largest plug-in file (result, announcement, request) the program reads.
inline constexpr uint64_t kLightroomReadLimit = 64u << 20;
// A finished request older than this is removed with its result.
inline constexpr int64_t kFinishedRequestRetentionSecs = 604800;
// How many failed files a status lists.
inline constexpr size_t kTransferFileErrorLimit = 15;

// One photo handed to a transfer request with its marks.
struct TransferPhotoInput {
  std::string path;
  int32_t rating = 0;
  int64_t rating_revision = 0;
  bool picked = false;
  int64_t picked_revision = 0;
};

struct TransferRequestWritten {
  std::string request_id;
  uint64_t skipped_missing = 0;  // missing or not regular files
};

// A transfer's state as the interface sees it (its answer form lives with the commands).
struct LrTransferStatus {
  std::string request_id;
  std::string state = "queued";
  uint64_t added = 0;
  uint64_t existing = 0;
  uint64_t failed = 0;
  std::optional<std::string> error;
  std::vector<std::string> file_errors;
  uint64_t skipped_missing = 0;
  bool plugin_installed = false;
  bool plugin_loaded = false;
  bool lightroom_running = false;
  bool needs_restart = false;
};

// Seconds since 2001-01-01 UTC with the fraction, from a time since 1970.
double lightroom_date_seconds(int64_t unix_secs, int64_t nanos);
// Milliseconds since 1970 now; 0 before 1970.
uint64_t unix_millis_now();

// The text as a double-quoted Lua string: "\" and the double quote escaped,
// LF and CR as \n and \r, every other byte unchanged.
std::string lua_string_literal(std::string_view text);
// Two-space indented JSON without a final newline; invalid data when a string
// is not UTF-8.
IoResult<std::string> to_pretty_json_bytes(const nlohmann::json& value);
// Compact JSON, the same failure.
IoResult<std::string> to_compact_json_bytes(const nlohmann::json& value);
// Replaces the file with `bytes` unless it holds exactly them already: true
// when it was written. The temporary is the target with its last extension
// replaced by "tmp-" and 32 hexadecimal digits, removed when a step fails.
IoResult<bool> write_file_if_changed(const fs::path& path, std::string_view bytes);
// `path` with its last extension replaced by "tmp-<32 hex>".
fs::path exchange_temp_path(const fs::path& path);

// A regular file's bytes, at most kLightroomReadLimit; none otherwise.
std::optional<std::string> read_exchange_file(const fs::path& path);

// A request id that can name files in Transfers: non-empty, no "/" or NUL, not "." or "..".
bool is_exchange_file_id(std::string_view id);

// "pluginVersion" of Plugin.json's bytes: a non-negative integer that fits 32 bits.
std::optional<uint32_t> parse_plugin_version(std::string_view bytes);
std::optional<uint32_t> read_plugin_version(const fs::path& lightroom_root);
// The loaded test of every caller: a version above 10.
inline bool plugin_version_loaded(std::optional<uint32_t> v) { return v && *v > 10; }

// Transfers/Pending.json: {"nonce":<ms>,"requestId":"<id>"}.
std::string pending_trigger_bytes(uint64_t nonce, std::string_view request_id);
IoResult<void> write_pending_trigger(const fs::path& lightroom_root, std::string_view request_id);

// The request document; `photos` are the files that could be read (metadata
// following links) with their identities, each in the caller's order.
struct TransferRequestPhoto {
  TransferPhotoInput input;
  uint64_t size = 0;
  double modified = 0;
  double created = 0;
};
nlohmann::json transfer_request_json(std::string_view id, std::string_view store,
                                     const std::optional<std::string>& folder,
                                     const std::vector<TransferRequestPhoto>& photos, bool copies, bool develop,
                                     bool selected_only);
// The identity of the file at `path` (statx, following links); none when it
// is missing or not a regular file. `created` is the birth time, or the mtime
// when there is none or the birth time is later (a copy made here with its
// times kept is born after its last write).
std::optional<TransferRequestPhoto> transfer_request_photo(const TransferPhotoInput& input);
// Writes Transfers/{new id}.request.json; "None of the selected photo files
// exist on disk." (not found) when no photo is left.
IoResult<TransferRequestWritten> write_transfer_request(const fs::path& lightroom_root, std::string_view store,
                                                        const std::optional<std::string>& folder,
                                                        const std::vector<TransferPhotoInput>& photos, bool copies,
                                                        bool develop, bool selected_only);

// The result snapshot's fields over a status: state, counts, error and up to
// 15 "name: error" texts. Bytes that are not a JSON object leave it "queued".
void apply_transfer_result(std::string_view bytes, LrTransferStatus& status);
// The result's "state" when the file is a JSON object holding a string there.
std::optional<std::string> transfer_result_state(const fs::path& lightroom_root, std::string_view request_id);
fs::path transfer_request_path(const fs::path& lightroom_root, std::string_view request_id);
fs::path transfer_result_path(const fs::path& lightroom_root, std::string_view request_id);
// Never fails: an unreadable result reads as "queued".
LrTransferStatus read_transfer_status(const fs::path& lightroom_root, std::string_view request_id,
                                      bool plugin_installed, bool lightroom_running, bool plugin_loaded);

// The newest unfinished request in Transfers by its file's mtime (listing
// order breaks ties), deleting "complete" ones written more than the
// retention before `now_unix_secs`; running and loaded as the caller found them.
std::optional<std::string> find_pending_transfer_in(const fs::path& lightroom_root, bool running, bool loaded,
                                                    int64_t now_unix_secs);

}  // namespace zs
