#include "zs/win32/lightroom_transfers.hpp"

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <nlohmann/json.hpp>
#include <system_error>

#include "zs/win32/text.hpp"

namespace zs {

namespace {

constexpr std::uintmax_t kRequestSizeLimit = 64u << 20;

bool regular_file_at(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The request's id when `name` is a transfer request file.
std::optional<std::string> request_id(const std::string& name) {
  std::string lower = text::ascii_lower(name);
  if (!lower.ends_with(".json") || lower == "app.json" || lower == "plugin.json" || lower.ends_with(".result.json"))
    return std::nullopt;
  size_t ending = lower.ends_with(".request.json") ? std::string_view(".request.json").size() : 5;
  return name.substr(0, name.size() - ending);
}

bool request_lists(const fs::path& file, const std::string& target, const PathKeyFn& key) {
  std::error_code ec;
  auto size = fs::file_size(file, ec);
  if (ec || size > kRequestSizeLimit) return false;
  std::ifstream in(file, std::ios::binary);
  if (!in) return false;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (!doc.is_object()) return false;
  auto photos = doc.find("photos");
  if (photos == doc.end() || !photos->is_array()) return false;
  for (const auto& p : *photos) {
    if (!p.is_object()) continue;
    auto path = p.find("path");
    if (path != p.end() && path->is_string() && key(path->get_ref<const std::string&>()) == target) return true;
  }
  return false;
}

}  // namespace

bool photo_in_unsent_transfer(const fs::path& lightroom_root, const fs::path& photo, const PathKeyFn& key) {
  const fs::path transfers = lightroom_root / "Transfers";
  const std::string target = key(photo.native());
  std::error_code ec;
  fs::directory_iterator it(transfers, ec);
  if (ec) return false;
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& file = it->path();
    auto id = request_id(file.filename().native());
    if (!id || !regular_file_at(file) || regular_file_at(transfers / (*id + ".result.json"))) continue;
    if (request_lists(file, target, key)) return true;
  }
  return false;
}

}  // namespace zs
