#pragma once
// Reading command arguments and writing command answers.
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "zs/app/json_descriptors.hpp"

namespace zs {

template <class T>
using Decoded = std::expected<T, std::string>;

// Argument records. Each takes the value under the argument's key.
Decoded<ExportRequest> decode_export_request(const nlohmann::json& value);
Decoded<AppSettings> decode_app_settings_value(const nlohmann::json& value);
Decoded<RenameConfig> decode_rename_config(const nlohmann::json& value);
Decoded<RenamePhotoInput> decode_rename_photo_input(const nlohmann::json& value);
Decoded<std::vector<RenamePhotoInput>> decode_rename_photo_inputs(const nlohmann::json& value);
Decoded<GalleryUploadRequest> decode_gallery_upload_request(const nlohmann::json& value);
Decoded<CuratedOfferRequest> decode_curated_offer_request(const nlohmann::json& value);
Decoded<SavedGalleryDraft> decode_saved_gallery_draft(const nlohmann::json& value);

// The rename journal from the bytes of its file (strict: file order, a repeated
// field refused, nesting at most 128, nothing after the object).
Decoded<BatchRenameJournal> decode_batch_rename_journal(std::string_view bytes);

// Plain argument types of the command table.
using ArgText = std::string;                                   // "a string"
using ArgBoolean = bool;                                       // "a boolean"
using ArgUnsigned = uint64_t;                                  // "u64"
using ArgByte = uint8_t;                                       // "u8"
using ArgSigned = int64_t;                                     // "i64"
using ArgNumber = double;                                      // "f64"
using ArgPairList = std::vector<std::pair<uint64_t, std::string>>;  // [u64, text] pairs
// `reviewed` of execute_batch_rename_cmd: [from, to] text pairs.
using ArgReviewedPairs = std::vector<std::pair<std::string, std::string>>;
using ArgJsonValue = nlohmann::json;
using ArgJsonObject = json::JsonObject;                        // "a map"

std::string missing_key_text(std::string_view command, std::string_view key);
std::string bytes_payload_text(std::string_view command, std::string_view key);
std::string invalid_args_text(std::string_view key, std::string_view command,
                              std::string_view detail);

// Path-typed arguments are refused before any body runs when they hold a NUL
// (it would cut the path short at the system call) or are relative (they
// would resolve against the program's working folder): a path from the
// interface is absolute. An empty text names no path and is left to the body.
inline constexpr std::string_view kNulInPathText = "path contains a NUL character";
inline constexpr std::string_view kRelativePathText = "path is not absolute";
enum class PathRule : uint8_t { path, name };  // a name (a folder name joined in) may be relative
bool is_path_argument(std::string_view key, std::string_view command);
std::optional<std::string_view> path_text_problem(std::string_view text, PathRule rule = PathRule::path);
inline std::optional<std::string_view> path_problem(const std::string& s) { return path_text_problem(s); }
inline std::optional<std::string_view> path_problem(const std::optional<std::string>& s) {
  return s ? path_text_problem(*s) : std::nullopt;
}
inline std::optional<std::string_view> path_problem(const std::vector<std::string>& v) {
  for (const auto& s : v)
    if (auto p = path_text_problem(s)) return p;
  return std::nullopt;
}
template <class T>
std::optional<std::string_view> path_problem(const T&) {
  return std::nullopt;
}
// Records that carry paths (or folder names joined into one): the first
// problem of those members refuses the whole argument, whatever its key.
std::optional<std::string_view> path_member_problem(const RenamePhotoInput& input);
std::optional<std::string_view> path_member_problem(const std::vector<RenamePhotoInput>& inputs);
std::optional<std::string_view> path_member_problem(const ExportRequest& request);
std::optional<std::string_view> path_member_problem(const GalleryUploadRequest& request);
std::optional<std::string_view> path_member_problem(const SavedGalleryDraft& draft);
std::optional<std::string_view> path_member_problem(const AppSettings& settings);
template <class T>
std::optional<std::string_view> path_member_problem(const T&) {
  return std::nullopt;
}
// The settings argument replaces the whole record: an object that holds none
// of its keys would put every default in place of the user's settings.
inline constexpr std::string_view kNoSettingsKeyText =
    "the object holds none of the settings keys, so it is no settings record; nothing was saved";
bool holds_a_settings_key(const nlohmann::json& value);

// One JSON argument of a command. `args` is the call's argument value, or
// nullptr when the call carried a raw byte body. A std::optional<X> parameter
// is none when the key is absent (or `args` is not an object) or null.
template <class T>
Decoded<T> read_argument(const nlohmann::json* args, std::string_view key,
                         std::string_view command) {
  if (args == nullptr)
    return std::unexpected(invalid_args_text(key, command, bytes_payload_text(command, key)));
  const nlohmann::json* value = nullptr;
  if (args->is_object()) {
    auto it = args->find(key);
    if (it != args->end()) value = &*it;
  }
  if (value == nullptr) {
    if constexpr (json::detail::is_optional<T>::value) {
      return T{};
    } else {
      return std::unexpected(invalid_args_text(key, command, missing_key_text(command, key)));
    }
  }
  // The settings record is taken only as an object: its array form would
  // turn a stray [] into every default.
  if constexpr (std::is_same_v<T, AppSettings>) {
    if (!value->is_object())
      return std::unexpected(invalid_args_text(
          key, command, json::invalid_type(json::describe(*value), json::detail::struct_wanted("AppSettings"))));
    if (!holds_a_settings_key(*value)) return std::unexpected(invalid_args_text(key, command, kNoSettingsKeyText));
  }
  auto r = json::decode_value<T>(*value);
  if (!r) return std::unexpected(invalid_args_text(key, command, r.error()));
  std::optional<std::string_view> problem = path_member_problem(*r);
  if (!problem && is_path_argument(key, command)) problem = path_problem(*r);
  if (problem) return std::unexpected(invalid_args_text(key, command, *problem));
  return r;
}

template <class T>
Decoded<T> read_argument(const nlohmann::json& args, std::string_view key,
                         std::string_view command) {
  return read_argument<T>(&args, key, command);
}

// The answer text of a command's value; the encoder's error text on failure.
template <class T>
Decoded<std::string> encode_command_answer(const T& value) {
  return json::encode_answer(value);
}

}  // namespace zs
