// The program as a candidate default app for photo files, and the folder
// context menu: ProgIDs, capabilities and associations in the per-user
// registry, claims of extensions that have no user choice, and the settings
// page for the rest.
#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "zs/app/shell_registration.hpp"
#include "zs/win32/file_primitives.hpp"
#include "zs/win32/protect.hpp"
#include "zs/win32/registry.hpp"
#include "zs/win32/text.hpp"

namespace zs {
namespace {

constexpr std::string_view kPhotoProgid = "ZelnorSelect.Photo";
constexpr std::string_view kPhotoTypeName = "Zelnor Select Photo";
constexpr std::string_view kShareProgid = "ZelnorSelect.LightroomShare";
constexpr std::string_view kShareTypeName = "Zelnor Select Lightroom Share";
constexpr std::string_view kApplicationName = "Zelnor Select";
constexpr std::string_view kApplicationDescription =
    "Fast RAW photo culling, client galleries, and framed print sales by Zelnor Dorazer.";
constexpr std::string_view kFolderVerbCaption = "Open in Zelnor Select";
constexpr std::string_view kCapabilitiesKey = "Software\\ZelnorSelect\\Capabilities";
constexpr std::string_view kFileAssociationsKey = "Software\\ZelnorSelect\\Capabilities\\FileAssociations";
constexpr std::string_view kFolderVerbKey = "Software\\Classes\\Directory\\shell\\ZelnorSelect";
constexpr std::string_view kBackgroundVerbKey = "Software\\Classes\\Directory\\Background\\shell\\ZelnorSelect";
constexpr std::string_view kFileExtsKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts\\";
constexpr std::string_view kSettingsUriForApp = "ms-settings:defaultapps?registeredAppUser=ZelnorSelect";
constexpr std::string_view kSettingsUri = "ms-settings:defaultapps";

// A missing value and one holding nothing but whitespace count as the same, so a lookup that meets
// either one moves on to its next source.
bool is_blank(const std::optional<std::string>& s) {
  return !s || s->find_first_not_of(" \t\r\n\v\f") == std::string::npos;
}

bool iequals_ascii(std::string_view a, std::string_view b) { return text::ascii_lower(a) == text::ascii_lower(b); }

// Serves extensions and ProgIDs alike, since both live side by side under Classes: ".jpg" gives
// Software\Classes\.jpg.
std::string classes_key(std::string_view ext) { return fmt::format("Software\\Classes\\{}", ext); }

struct ExeTexts {
  std::string icon, open, background;
};

// The path is quoted in all three texts because it may contain spaces, which would otherwise split
// the command line. The shell puts the clicked item in %1; a click on a folder's background has no
// item, so that command takes the folder from %V.
ExeTexts exe_texts(const fs::path& exe) {
  const std::string path = strip_verbatim_prefix(exe).string();
  return {fmt::format("\"{}\",0", path), fmt::format("\"{}\" \"%1\"", path), fmt::format("\"{}\" \"%V\"", path)};
}

// Lower-cased here because default_handler_in searches lower-cased registry text for it. An empty
// result means the process runs without package identity, and callers use that to choose between
// the packaged and the registry path.
std::optional<std::string> packaged_family() {
  auto family = current_package_family_name();
  if (!family) return std::nullopt;
  return text::ascii_lower(*family);
}

// The ProgID the system opens the extension with: the user's choice, else
// the class default of the user, then of the machine.
std::optional<std::string> effective_progid(const RegView& view, std::string_view ext) {
  const std::string base = std::string(kFileExtsKey) + std::string(ext);
  if (auto p = view.get_string(base + "\\UserChoice", "ProgId"); !is_blank(p)) return p;
  if (auto p = view.get_string(base + "\\UserChoiceLatest\\ProgId", "ProgId"); !is_blank(p)) return p;
  if (auto p = view.get_string(classes_key(ext)); !is_blank(p)) return p;
  if (auto p = view.get_string(classes_key(ext), "", RegHive::local_machine); !is_blank(p)) return p;
  return std::nullopt;
}

// Tries the program's own ProgIDs first, then, for a package, a ProgID containing the family name,
// and last the AppUserModelID stored under the ProgID, which begins with the family name. The
// family must already be lower case, or neither package test can match.
bool default_handler_in(const RegView& view, std::string_view ext, const std::optional<std::string>& family) {
  auto progid = effective_progid(view, ext);
  if (!progid) return false;
  if (is_own_progid(*progid)) return true;
  if (family) {
    if (text::ascii_lower(*progid).find(*family) != std::string::npos) return true;
    auto aumid = view.get_string(fmt::format("Software\\Classes\\{}\\Application", *progid), "AppUserModelID");
    if (aumid && text::ascii_lower(*aumid).starts_with(*family)) return true;
  }
  return false;
}

// Tells whether the extension may be claimed by writing the class default. An empty user class
// default allows it, and so does one already naming the photo ProgID, so applying twice gives the
// same answer. Another program's ProgID there blocks the claim.
bool without_user_choice_in(const RegView& view, std::string_view ext) {
  const std::string base = std::string(kFileExtsKey) + std::string(ext);
  if (!is_blank(view.get_string(base + "\\UserChoice", "ProgId"))) return false;
  if (!is_blank(view.get_string(base + "\\UserChoiceLatest\\ProgId", "ProgId"))) return false;
  // A choice key that exists without a readable ProgId still counts as a choice, so the extension
  // is left alone.
  if (view.key_exists(base + "\\UserChoice")) return false;
  if (view.key_exists(base + "\\UserChoiceLatest")) return false;
  auto current = view.get_string(classes_key(ext));
  if (is_blank(current)) return true;
  return iequals_ascii(*current, kPhotoProgid);
}

// Looks at the folder verb alone to answer for both menus; this holds because write_folder_menu
// writes and removes the folder and background verbs together.
bool folder_menu_in(const RegView& view) {
  return !is_blank(view.get_string(std::string(kFolderVerbKey) + "\\command"));
}

RegStatus write_folder_menu(RegEdit& e, const ExeTexts& t, bool enabled) {
  if (!enabled) {
    e.delete_tree(kFolderVerbKey);
    e.delete_tree(kBackgroundVerbKey);
    return {};
  }
  ZS_TRY_VOID(e.set_string(kFolderVerbKey, "", kFolderVerbCaption));
  ZS_TRY_VOID(e.set_string(kFolderVerbKey, "Icon", t.icon));
  ZS_TRY_VOID(e.set_string(std::string(kFolderVerbKey) + "\\command", "", t.open));
  ZS_TRY_VOID(e.set_string(kBackgroundVerbKey, "", kFolderVerbCaption));
  ZS_TRY_VOID(e.set_string(kBackgroundVerbKey, "Icon", t.icon));
  ZS_TRY_VOID(e.set_string(std::string(kBackgroundVerbKey) + "\\command", "", t.background));
  return {};
}

}  // namespace

// Built once, on the first call, so the returned reference stays valid for the rest of the run.
// The order here is also the order of the lists in default_app_status.
const std::vector<std::string>& default_app_extensions() {
  static const std::vector<std::string> list = [] {
    std::vector<std::string> v = {".jpg", ".jpeg", ".jpe", ".png",  ".tif", ".tiff", ".heic",
                                  ".heif", ".avif", ".webp", ".bmp", ".gif", ".jxl"};
    for (auto ext : kRawExplorerExtensions) v.emplace_back(ext);
    return v;
  }();
  return list;
}

// Turns " JPG " into ".jpg": trim, lower-case, then add the missing dot. Blank text, a lone "."
// and anything with a character outside a-z and 0-9 after the first dot, such as ".tar.gz", give
// no value.
std::optional<std::string> normalize_extension(std::string_view text) {
  size_t a = text.find_first_not_of(" \t\r\n\v\f"), b = text.find_last_not_of(" \t\r\n\v\f");
  if (a == std::string_view::npos) return std::nullopt;
  std::string ext = text::ascii_lower(text.substr(a, b - a + 1));
  if (ext[0] != '.') ext.insert(ext.begin(), '.');
  if (ext.size() < 2) return std::nullopt;
  for (size_t i = 1; i < ext.size(); ++i) {
    const char c = ext[i];
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return std::nullopt;
  }
  return ext;
}

// The literals must stay lower case, since they are compared with lower-cased text. The prefix
// test also accepts the share ProgID, not just the photo one.
bool is_own_progid(std::string_view progid) {
  const std::string p = text::ascii_lower(progid);
  return p == "zelnorselect.photo" || p.starts_with("zelnorselect.") || p.find("zelnorselect_photo") != std::string::npos;
}

bool is_current_default_handler(std::string_view extension, const std::optional<std::string>& family) {
  return default_handler_in(reg_view(), extension, family);
}

bool extension_without_user_choice(std::string_view extension) {
  return without_user_choice_in(reg_view(), extension);
}

bool folder_context_menu_enabled() {
  if (current_package_family_name()) return false;
  return folder_menu_in(reg_view());
}

// The returned bool is the resulting menu state, not success: a packaged process gets false with
// nothing written, even when it asked for true. The shell is notified after the update, so that it
// rereads finished entries.
std::expected<bool, std::string> set_folder_context_menu(const fs::path& exe, bool enabled) {
  if (current_package_family_name()) return false;
  const ExeTexts t = exe_texts(exe);
  ZS_TRY_VOID(reg_update([&](RegEdit& e) { return write_folder_menu(e, t, enabled); }));
  shell_notify_assoc_changed();
  return enabled;
}

DefaultAppStatus default_app_status() {
  const auto family = packaged_family();
  const RegView view = reg_view();
  DefaultAppStatus s;
  s.extensions = default_app_extensions();
  const RegKey* associations =
      view.current_user ? reg_find_key(*view.current_user, kFileAssociationsKey) : nullptr;
  for (const auto& ext : s.extensions) {
    // In a package every offered extension counts as registered and the associations key is not
    // consulted.
    if (family || reg_value_text(associations, ext)) s.registeredExtensions.push_back(ext);
    const bool is_default = default_handler_in(view, ext, family);
    if (is_default) s.defaultExtensions.push_back(ext);
    // These are the extensions that apply_default_apps could claim without the settings page. The
    // list stays empty in a package, where that function writes no class defaults.
    if (!family && !is_default && without_user_choice_in(view, ext)) s.unclaimedExtensions.push_back(ext);
  }
  s.folderContextMenuEnabled = !family && folder_menu_in(view);
  s.isPackagedMsix = family.has_value();
  return s;
}

// Percent-encodes each byte outside the unreserved URI characters, so "Fam!App" ends as
// "Fam%21App". Iterating as unsigned char keeps bytes above 127 from being formatted as negative
// numbers.
std::string default_apps_settings_uri(std::string_view app_user_model_id) {
  std::string out = "ms-settings:defaultapps?registeredAUMID=";
  for (unsigned char c : app_user_model_id) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

RegistrationResult open_default_apps_settings(const UrlOpener& open) {
  auto aumid = current_app_user_model_id();
  const std::string uri = aumid ? default_apps_settings_uri(*aumid) : std::string(kSettingsUriForApp);
  // The opener returns a value when it fails, so an empty result means success. An empty opener
  // counts as failure for both addresses.
  auto try_open = [&](const std::string& u) { return open && !open(u).has_value(); };
  if (try_open(uri) || try_open(std::string(kSettingsUri))) return {};
  return std::unexpected(std::string(kDefaultAppsSettingsFailed));
}

std::expected<DefaultAppsApplyResult, std::string> apply_default_apps(const fs::path& exe,
                                                                      const std::vector<std::string>& extensions,
                                                                      std::optional<bool> folder_verb,
                                                                      bool open_settings, const UrlOpener& open) {
  const auto& offered = default_app_extensions();
  // Only offered extensions are chosen: any other type is never registered or claimed.
  std::set<std::string> chosen;
  // The set merges spellings: "JPG" and ".jpg" become one entry, so the counts below are per
  // extension.
  for (const auto& e : extensions)
    if (auto n = normalize_extension(e); n && std::find(offered.begin(), offered.end(), *n) != offered.end())
      chosen.insert(*n);

  DefaultAppsApplyResult r;
  // A package writes nothing to the registry here: exe and folder_verb are ignored, and the
  // extensions not yet default are left to the settings page.
  if (auto family = packaged_family()) {
    r.registered = chosen.size();
    const RegView view = reg_view();
    for (const auto& ext : chosen)
      if (default_handler_in(view, ext, family)) ++r.alreadyDefault;
    r.needsSettings = r.registered - r.alreadyDefault;
    r.openedSettings = open_settings && r.alreadyDefault < r.registered && open_default_apps_settings(open);
    return r;
  }

  // Must be taken before the update, whose writes can make the program the default. It later
  // separates alreadyDefault from autoClaimed.
  std::set<std::string> before;
  {
    const RegView view = reg_view();
    for (const auto& ext : chosen)
      if (default_handler_in(view, ext, std::nullopt)) before.insert(ext);
  }
  const ExeTexts t = exe_texts(exe);
  bool menu_enabled = false;
  auto written = reg_update([&](RegEdit& e) -> RegStatus {
    const std::string photo = classes_key(kPhotoProgid), share = classes_key(kShareProgid);
    ZS_TRY_VOID(e.set_string(photo, "", kPhotoTypeName));
    ZS_TRY_VOID(e.set_string(photo + "\\DefaultIcon", "", t.icon));
    ZS_TRY_VOID(e.set_string(photo + "\\shell\\open\\command", "", t.open));
    ZS_TRY_VOID(e.set_string(classes_key(".zelnorselect-share"), "", kShareProgid));
    ZS_TRY_VOID(e.set_string(classes_key(".quillmar-share"), "", kShareProgid));
    ZS_TRY_VOID(e.set_string(share, "", kShareTypeName));
    ZS_TRY_VOID(e.set_string(share + "\\shell\\open\\command", "", t.open));
    ZS_TRY_VOID(e.set_string(kCapabilitiesKey, "ApplicationName", kApplicationName));
    ZS_TRY_VOID(e.set_string(kCapabilitiesKey, "ApplicationIcon", t.icon));
    ZS_TRY_VOID(e.set_string(kCapabilitiesKey, "ApplicationDescription", kApplicationDescription));
    for (const auto& ext : chosen) {
      ZS_TRY_VOID(e.set_string(kFileAssociationsKey, ext, kPhotoProgid));
      // The ProgID is the name of the value here, not its data, which is why the removal below
      // deletes by that name.
      ZS_TRY_VOID(e.set_string(classes_key(ext) + "\\OpenWithProgids", kPhotoProgid, ""));
      // The result is dropped on purpose: a failed claim does not abort the registration, and the
      // extension is then counted under needsSettings by the final pass.
      if (!before.contains(ext) && without_user_choice_in(e.view(), ext))
        (void)e.set_string(classes_key(ext), "", kPhotoProgid);
      ++r.registered;
    }
    // The chosen list is the full wanted state, so offered extensions left out of it are
    // withdrawn, and an empty list withdraws them all. A class default is removed only while it
    // names the photo ProgID, which leaves other programs' defaults in place.
    for (const auto& ext : offered) {
      if (chosen.contains(ext)) continue;
      e.delete_value(kFileAssociationsKey, ext);
      e.delete_value(classes_key(ext) + "\\OpenWithProgids", kPhotoProgid);
      if (auto current = e.view().get_string(classes_key(ext)); current && iequals_ascii(*current, kPhotoProgid))
        e.delete_value(classes_key(ext), "");
    }
    // The value name must match the registeredAppUser part of kSettingsUriForApp, which is how the
    // settings page finds this entry.
    ZS_TRY_VOID(e.set_string("Software\\RegisteredApplications", "ZelnorSelect", kCapabilitiesKey));
    // Without a value the menu stays as it is and its present state is reported.
    if (folder_verb) {
      ZS_TRY_VOID(write_folder_menu(e, t, *folder_verb));
      menu_enabled = *folder_verb;
    } else {
      menu_enabled = folder_menu_in(e.view());
    }
    return {};
  });
  if (!written) return std::unexpected(written.error());
  shell_notify_assoc_changed();
  r.folderContextMenuEnabled = menu_enabled;
  // A fresh view is needed to see what was written. Each chosen extension lands in one count: with
  // .jpg default before, .png just claimed and .gif held by another program's user choice, the
  // result is 1, 1 and 1, with registered at 3.
  const RegView after = reg_view();
  for (const auto& ext : chosen) {
    if (before.contains(ext)) {
      ++r.alreadyDefault;
    } else if (default_handler_in(after, ext, std::nullopt)) {
      ++r.autoClaimed;
    } else {
      ++r.needsSettings;
    }
  }
  // Failing to open the page leaves openedSettings false but is no error, since the registration
  // itself has succeeded.
  r.openedSettings = open_settings && r.needsSettings > 0 && open_default_apps_settings(open);
  return r;
}

}  // namespace zs
