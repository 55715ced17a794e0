/*
 * Keeps a log of HTTP requests as one JSON array on disk, capped at kDiagnosticsMaxRecords.
 * Recording a request builds an entry with gallery ids masked, then reads the whole file, parses
 * it, appends, drops the oldest surplus and writes it back through a temporary file. That cycle
 * runs under the client's diagnostics lock. Nothing is reported to the caller when the log can't
 * be read or written.
 */
#include "zs/gallery/diagnostics.hpp"

#include <chrono>
#include <system_error>

#include <nlohmann/json.hpp>

#include "zs/core/atomic_write.hpp"
#include "zs/core/json_strict.hpp"
#include "zs/core/uuid.hpp"
#include "zs/gallery/http_client.hpp"

namespace zs {

namespace {

namespace fs = std::filesystem;

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The last value of `key` (a repeated key counts once, its last value).
const nlohmann::ordered_json* member(const nlohmann::ordered_json& o, std::string_view key) {
  const nlohmann::ordered_json* found = nullptr;
  for (auto it = o.begin(); it != o.end(); ++it)
    if (it.key() == key) found = &it.value();
  return found;
}

// Rejects the whole entry if one of the four required fields is missing or has the wrong type. For
// status and error_code, a missing key and an explicit null both mean "not set", but a wrong type
// still rejects the entry.
std::optional<DiagnosticEntry> read_entry(const nlohmann::ordered_json& o) {
  if (!o.is_object()) return std::nullopt;
  auto unsigned_of = [&](std::string_view key) -> std::optional<uint64_t> {
    const auto* v = member(o, key);
    if (v == nullptr || !v->is_number_unsigned()) return std::nullopt;
    return v->get<uint64_t>();
  };
  auto string_of = [&](std::string_view key) -> std::optional<std::string> {
    const auto* v = member(o, key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
  };
  DiagnosticEntry e;
  auto ts = unsigned_of("timestamp_ms");
  auto method = string_of("method");
  auto target = string_of("target");
  auto elapsed = unsigned_of("elapsed_ms");
  if (!ts || !method || !target || !elapsed) return std::nullopt;
  e.timestamp_ms = *ts;
  e.method = std::move(*method);
  e.target = std::move(*target);
  e.elapsed_ms = *elapsed;
  if (const auto* s = member(o, "status"); s != nullptr && !s->is_null()) {
    // The range is checked before the cast, because 65536 would otherwise wrap to status 0.
    if (!s->is_number_unsigned() || s->get<uint64_t>() > 65535) return std::nullopt;
    e.status = static_cast<uint16_t>(s->get<uint64_t>());
  }
  if (const auto* c = member(o, "error_code"); c != nullptr && !c->is_null()) {
    if (!c->is_string()) return std::nullopt;
    e.error_code = c->get<std::string>();
  }
  return e;
}

uint64_t now_ms() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  // A system clock set before 1970 gives a negative count, which would become a huge number if
  // cast to unsigned.
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

}  // namespace

std::string redact_gallery_ids(std::string_view path) {
  std::string out;
  for (size_t i = 0; i < path.size();) {
    // An id is the 8 characters of "gallery_" plus 32 hex digits, 40 in all. The length test must
    // come before all_of, which would otherwise read past the end of the path.
    if (path.substr(i, 8) == "gallery_" && i + 40 <= path.size() &&
        std::all_of(path.begin() + static_cast<std::ptrdiff_t>(i + 8), path.begin() + static_cast<std::ptrdiff_t>(i + 40),
                    is_hex_digit)) {
      out += "gallery_[redacted]";
      i += 40;
    } else {
      out += path[i++];
    }
  }
  return out;
}

// Only scheme, host and path go into the log, so whatever else the Url carries never reaches the
// file.
std::string diagnostic_target(const Url& url) {
  return url.scheme + "://" + (url.host.empty() ? std::string("unknown") : url.host) + redact_gallery_ids(url.path);
}

// All or nothing: invalid JSON, a root that isn't an array or a single bad entry gives an empty
// list. record_request_diagnostic then starts the log again with just its new entry.
std::vector<DiagnosticEntry> parse_diagnostics(std::string_view bytes) {
  auto doc = json::parse_strict(bytes);
  if (!doc || !doc->is_array()) return {};
  std::vector<DiagnosticEntry> out;
  for (const auto& item : *doc) {
    auto e = read_entry(item);
    if (!e) return {};
    out.push_back(std::move(*e));
  }
  return out;
}

std::string serialize_diagnostics(const std::vector<DiagnosticEntry>& entries) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& e : entries) {
    nlohmann::ordered_json o;
    o["timestamp_ms"] = e.timestamp_ms;
    o["method"] = e.method;
    o["target"] = e.target;
    // Unset values are written as null rather than left out, so each record has the same six keys,
    // and read_entry takes null back as unset.
    o["status"] = e.status ? nlohmann::ordered_json(*e.status) : nlohmann::ordered_json(nullptr);
    o["error_code"] = e.error_code ? nlohmann::ordered_json(*e.error_code) : nlohmann::ordered_json(nullptr);
    o["elapsed_ms"] = e.elapsed_ms;
    list.push_back(std::move(o));
  }
  // The replace handler swaps invalid UTF-8 for the replacement character, where the default
  // handler would throw.
  return list.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

void record_request_diagnostic(GalleryHttpClient& client, std::string_view method, const Url& url,
                               std::optional<uint16_t> status, std::optional<std::string> error_code,
                               uint64_t elapsed_ms) {
  const fs::path& path = client.diagnostics_path;
  // An empty path turns recording off.
  if (path.empty()) return;
  DiagnosticEntry entry{now_ms(), std::string(method), diagnostic_target(url), status, std::move(error_code), elapsed_ms};
  // Held from the read to the write. Without it, two threads could load the same list and the
  // later write would lose the other's entry.
  std::lock_guard lock(client.diagnostics_lock);
  std::vector<DiagnosticEntry> list;
  if (auto bytes = read_file_bytes(path)) list = parse_diagnostics(*bytes);
  list.push_back(std::move(entry));
  // New entries go to the back, so the surplus at the front is the oldest. One entry over the
  // limit erases exactly one.
  if (list.size() > kDiagnosticsMaxRecords)
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(list.size() - kDiagnosticsMaxRecords));
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::string text;
  try {
    text = serialize_diagnostics(list);
  } catch (const std::exception&) {
    return;
  }
  fs::path temp = path;
  // The temporary file stays in the log's own folder, and its random suffix keeps writers from
  // sharing one: log.json gives log.tmp- plus the id.
  temp.replace_extension("tmp-" + random_uuid_v4_simple());
  if (!replace_file_with_bytes(path, temp, text)) fs::remove(temp, ec);
}

}  // namespace zs
