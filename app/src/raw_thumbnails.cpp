// Registration of the RAW thumbnail provider: the provider copy under the
// data root, its class and handlers in the registry, and the desktop
// thumbnailer entry that runs zs-thumbnailer over the registered copy.
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "zs/app/shell_registration.hpp"
#include "zs/core/uuid.hpp"
#include "zs/storage/atomic_save.hpp"
#include "zs/storage/data_root.hpp"
#include "zs/win32/file_primitives.hpp"
#include "zs/win32/protect.hpp"
#include "zs/win32/registry.hpp"

namespace zs {
namespace {

constexpr std::string_view kClassName = "Zelnor Select RAW thumbnails";
constexpr std::string_view kThreadingModel = "Apartment";
constexpr std::string_view kCopyPrefix = "zs_thumbnails-";
constexpr std::string_view kCopySuffix = ".so";
constexpr std::string_view kEntryFileName = "zelnor-select-raw.thumbnailer";

// The key strings are built in one place so that registering, checking and removing agree on them.
std::string class_key() { return fmt::format("Software\\Classes\\CLSID\\{}", kRawThumbnailClsid); }
std::string server_key() { return class_key() + "\\InprocServer32"; }
// The extension includes its leading dot, as in ".nef".
std::string handler_key(std::string_view ext) {
  return fmt::format("Software\\Classes\\{}\\ShellEx\\{}", ext, kThumbnailHandlerKey);
}

// Checks only the 8-4-4-4-12 shape with hex digits in either case, not the version or variant
// bits.
bool is_uuid_text(std::string_view s) {
  if (s.size() != 36) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
      return false;
    }
  }
  return true;
}

// One extension pointing at this class is enough, because the others may belong to handlers that
// registration leaves in place.
bool registered_in(const RegView& view) {
  for (auto ext : kRawExplorerExtensions)
    if (view.get_string(handler_key(ext)) == kRawThumbnailClsid) return true;
  return false;
}

// Lists types only for extensions this class handles, so the desktop entry does not claim formats
// held by another handler. Extensions without a known type are skipped.
std::vector<std::string_view> registered_mime_types(const RegView& view) {
  std::vector<std::string_view> types;
  for (auto ext : kRawExplorerExtensions)
    if (view.get_string(handler_key(ext)) == kRawThumbnailClsid)
      if (auto t = raw_extension_mime_type(ext)) types.push_back(*t);
  return types;
}

// A path in a Desktop Entry Exec line: double-quoted with ", `, $ and \ escaped.
std::string exec_quoted(std::string_view path) {
  std::string out = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

// A key file's string escapes, and % doubled where the text is not a field code.
std::string key_file_escaped(std::string_view text, bool double_percent) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '%': out += double_percent ? "%%" : "%"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Creates the folder first, since it may not exist yet, and reports a missing data home as an
// error instead of skipping the entry.
RegistrationResult write_thumbnailer_entry(const fs::path& program_folder, const fs::path& copy,
                                           const std::vector<std::string_view>& types) {
  auto path = thumbnailer_entry_path();
  if (!path) return std::unexpected(std::string(kNoDataRootMessage));
  std::error_code ec;
  fs::create_directories(path->parent_path(), ec);
  if (ec) return std::unexpected(os_error(ec.value()).to_string());
  auto saved = save_document(*path, "zelnor-select-raw", thumbnailer_entry_text(program_folder, copy, types));
  if (!saved) return std::unexpected(saved.error().to_string());
  return {};
}

}  // namespace

// The comparison is exact, so the extension must be lower case with its dot: ".nef" matches,
// ".NEF" does not.
std::optional<std::string_view> raw_extension_mime_type(std::string_view extension) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".raf", "image/x-fuji-raf"},      {".nef", "image/x-nikon-nef"},     {".nrw", "image/x-nikon-nrw"},
      {".cr2", "image/x-canon-cr2"},     {".cr3", "image/x-canon-cr3"},     {".crw", "image/x-canon-crw"},
      {".arw", "image/x-sony-arw"},      {".srf", "image/x-sony-srf"},      {".sr2", "image/x-sony-sr2"},
      {".dng", "image/x-adobe-dng"},     {".orf", "image/x-olympus-orf"},   {".rw2", "image/x-panasonic-rw2"},
      {".raw", "image/x-panasonic-rw"},  {".pef", "image/x-pentax-pef"},    {".kdc", "image/x-kodak-kdc"},
      {".dcr", "image/x-kodak-dcr"},     {".mrw", "image/x-minolta-mrw"},   {".x3f", "image/x-sigma-x3f"},
  };
  for (const auto& [ext, type] : kTypes)
    if (ext == extension) return type;
  return std::nullopt;
}

// Decides whether a registered file may be deleted later. It must lie directly in the copies
// folder and be named with the prefix, a UUID and the suffix, so a path registered by anything
// else is left alone.
bool is_own_provider_copy(const fs::path& path, const fs::path& copies) {
  if (path.parent_path().compare(copies) != 0) return false;
  const std::string name = path.filename().string();
  if (!name.starts_with(kCopyPrefix) || !name.ends_with(kCopySuffix)) return false;
  if (name.size() < kCopyPrefix.size() + kCopySuffix.size()) return false;
  return is_uuid_text(
      std::string_view(name).substr(kCopyPrefix.size(), name.size() - kCopyPrefix.size() - kCopySuffix.size()));
}

std::optional<fs::path> thumbnailer_entry_path() {
  auto data = user_data_home();
  if (!data) return std::nullopt;
  return *data / "thumbnailers" / kEntryFileName;
}

// Each type ends in a semicolon, including the last, as lists in key files do. The provider path
// is passed on the command line, so the entry must be rewritten whenever the registered copy
// changes.
std::string thumbnailer_entry_text(const fs::path& program_folder, const fs::path& copy,
                                   const std::vector<std::string_view>& mime_types) {
  const fs::path program = program_folder / kThumbnailerProgram;
  std::string types;
  for (auto t : mime_types) {
    types += t;
    types += ';';
  }
  // Quoting comes before key file escaping because a reader undoes them in the reverse order. A
  // path /a$b becomes "/a\$b" and then "/a\\$b". Percent signs are doubled only in Exec, where a
  // single one starts a field code; TryExec is a plain path.
  return fmt::format("[Thumbnailer Entry]\nTryExec={}\nExec={} --provider {} -s %s %i %o\nMimeType={}\n",
                     key_file_escaped(program.string(), false),
                     key_file_escaped(exec_quoted(program.string()), true),
                     key_file_escaped(exec_quoted(copy.string()), true), types);
}

bool raw_thumbnails_registered() { return registered_in(reg_view()); }

// Registers or removes the provider in a fixed order: registry first, then the old copy, then the
// desktop entry, and last the change notice and a check of the result. If the registry update
// fails, the function returns before the old copy or the entry is touched.
RegistrationResult set_raw_thumbnail_registration(bool enable, const fs::path& root) {
  const std::string k = class_key(), s = server_key();
  const fs::path copies = strip_verbatim_prefix(root / "Explorer");
  std::optional<fs::path> previous;  // P
  fs::path registered;               // D
  fs::path program_folder;
  std::vector<std::string_view> types;
  auto written = reg_update([&](RegEdit& e) -> RegStatus {
    // Remembered only if it is one of our own copies, because this path may be unlinked below.
    if (auto current = e.view().get_string(s); current && is_own_provider_copy(fs::path(*current), copies))
      previous = fs::path(*current);
    if (enable) {
      auto exe = current_exe_path();
      if (!exe) return std::unexpected(exe.error().to_string());
      program_folder = exe->parent_path();
      auto source = read_file_bytes(program_folder / kProviderFileName);
      if (!source) return std::unexpected(source.error().to_string());
      // Without a previous copy this holds an error, so the comparison below fails and a new copy
      // is written.
      auto existing = previous ? read_file_bytes(*previous) : IoResult<std::string>(std::unexpected(IoError{}));
      // Identical bytes mean the registered file is reused, so repeated calls do not pile up
      // copies.
      if (existing && *existing == *source) {
        registered = *previous;
      } else {
        std::error_code ec;
        fs::create_directories(copies, ec);
        if (ec) return std::unexpected(os_error(ec.value()).to_string());
        // A changed provider gets a fresh name instead of overwriting the old file, which the
        // registry may still name until the update succeeds.
        registered = copies / fmt::format("{}{}{}", kCopyPrefix, random_uuid_v4(), kCopySuffix);
        if (auto w = write_new_file_synced(registered, *source); !w) return std::unexpected(w.error().to_string());
      }
      ZS_TRY_VOID(e.set_string(k, "", kClassName));
      ZS_TRY_VOID(e.set_string(s, "ThreadingModel", kThreadingModel));
      ZS_TRY_VOID(e.set_string(s, "", registered.string()));
    }
    for (auto ext : kRawExplorerExtensions) {
      const std::string h = handler_key(ext);
      auto value = e.view().get_string(h);
      if (enable) {
        // Claims an extension only if it has no handler or an empty one; another program's handler
        // is kept.
        if (!value || value->empty()) ZS_TRY_VOID(e.set_string(h, "", kRawThumbnailClsid));
      } else if (value == kRawThumbnailClsid) {
        // Removes the value only where it names this class, so handlers of other programs survive.
        e.delete_value(h, "");
      }
    }
    if (!enable) e.delete_tree(k);
    // Read after the loop so that extensions claimed just now are included.
    if (enable) types = registered_mime_types(e.view());
    return {};
  });
  if (!written) return written;
  // Runs after the registry has stopped naming the old copy. A reused copy equals the registered
  // path and must stay. A failed unlink is ignored.
  if (previous && (!enable || *previous != registered)) ::unlink(previous->c_str());
  if (enable) {
    ZS_TRY_VOID(write_thumbnailer_entry(program_folder, registered, types));
  } else if (auto entry = thumbnailer_entry_path()) {
    ::unlink(entry->c_str());
  }
  shell_notify_assoc_changed();
  // Reads the registry back rather than relying on the writes. Enabling also fails here if other
  // handlers hold all the extensions, since none was claimed.
  if (raw_thumbnails_registered() != enable) return std::unexpected(std::string(kRawThumbnailCheckFailed));
  return {};
}

// An install respects the switch value "1", which records that the user turned thumbnails off.
// Removal ignores the switch and always runs.
RegistrationResult refresh_raw_thumbnail_registration(bool install, const fs::path& root) {
  if (install && reg_get_string(kRawThumbnailSwitchKey, kRawThumbnailSwitchValue) == "1") return {};
  return set_raw_thumbnail_registration(install, root);
}

// Without an argument this only reports the current state. With one it applies the change and
// returns the state read back afterwards.
std::expected<bool, std::string> raw_explorer_thumbnails(std::optional<bool> enable) {
  if (!enable) return raw_thumbnails_registered();
  auto root = app_data_root();
  if (!root) return std::unexpected(root.error());
  ZS_TRY_VOID(set_raw_thumbnail_registration(*enable, *root));
  if (*enable) {
    // Clears the recorded opt-out, so later refreshes register again.
    reg_delete_value(kRawThumbnailSwitchKey, kRawThumbnailSwitchValue);
  } else {
    // Written only after removal succeeded; without it the next installing refresh would turn the
    // thumbnails back on.
    ZS_TRY_VOID(reg_set_string(kRawThumbnailSwitchKey, kRawThumbnailSwitchValue, "1"));
  }
  return raw_thumbnails_registered();
}

}  // namespace zs
