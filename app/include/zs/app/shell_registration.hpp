#pragma once
// The program's entries in the per-user registry: the RAW thumbnail provider
// (a copy of libzs_thumbnails.so under the data root, its class and the
// handlers of 29 RAW extensions, with a desktop thumbnailer entry beside
// them), and the default-app candidacy with the folder context menu.
#include <array>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zs/app/records.hpp"

namespace zs {

namespace fs = std::filesystem;

using RegistrationResult = std::expected<void, std::string>;

// ---- RAW thumbnails

inline constexpr std::string_view kRawThumbnailClsid = "{39734BD4-5283-4575-91CA-0D5CEF2B9E57}";
inline constexpr std::string_view kThumbnailHandlerKey = "{E357FCCD-A995-4576-B01F-234630154E96}";
inline constexpr std::string_view kRawThumbnailSwitchKey = "Software\\ZelnorSelect\\Explorer";
inline constexpr std::string_view kRawThumbnailSwitchValue = "RawThumbnailsDisabled";
inline constexpr std::string_view kRawThumbnailCheckFailed = "Could not change RAW thumbnail registration";
inline constexpr std::string_view kProviderFileName = "libzs_thumbnails.so";
inline constexpr std::string_view kThumbnailerProgram = "zs-thumbnailer";

// The 29 RAW extensions in the order of every loop over them.
inline constexpr std::array<std::string_view, 29> kRawExplorerExtensions = {
    ".raf", ".nef", ".nrw", ".cr2", ".cr3", ".crw", ".arw", ".srf", ".sr2", ".dng",
    ".orf", ".ori", ".rw2", ".raw", ".pef", ".ptx", ".rwl", ".srw", ".3fr", ".fff",
    ".iiq", ".kdc", ".dcr", ".mos", ".mrw", ".erf", ".x3f", ".mef", ".mdc"};

// The shared-mime-info type of a RAW extension, or none for the 11 it does not know.
std::optional<std::string_view> raw_extension_mime_type(std::string_view extension);
// True when `path` names a provider copy of the program's own in `copies`.
bool is_own_provider_copy(const fs::path& path, const fs::path& copies);
// $XDG_DATA_HOME/thumbnailers/zelnor-select-raw.thumbnailer; none without a data folder.
std::optional<fs::path> thumbnailer_entry_path();
// The entry's text for the thumbnailer beside the program and the registered copy.
std::string thumbnailer_entry_text(const fs::path& program_folder, const fs::path& copy,
                                   const std::vector<std::string_view>& mime_types);

bool raw_thumbnails_registered();
RegistrationResult set_raw_thumbnail_registration(bool enable, const fs::path& root);
// Installing is skipped while the user switch reads exactly "1".
RegistrationResult refresh_raw_thumbnail_registration(bool install, const fs::path& root);
// The command: none reports, true/false switches; the state afterwards.
std::expected<bool, std::string> raw_explorer_thumbnails(std::optional<bool> enable);

// ---- default apps

// The 42 offered extensions in order.
const std::vector<std::string>& default_app_extensions();
std::optional<std::string> normalize_extension(std::string_view text);
bool is_own_progid(std::string_view progid);
bool is_current_default_handler(std::string_view extension, const std::optional<std::string>& family);
bool extension_without_user_choice(std::string_view extension);
bool folder_context_menu_enabled();
std::expected<bool, std::string> set_folder_context_menu(const fs::path& exe, bool enabled);
DefaultAppStatus default_app_status();

// Opens a URL outside the program: none, or the failure's text.
using UrlOpener = std::function<std::optional<std::string>(const std::string& url)>;
inline constexpr std::string_view kDefaultAppsSettingsFailed = "Failed to launch Default Apps settings.";
std::string default_apps_settings_uri(std::string_view app_user_model_id);
RegistrationResult open_default_apps_settings(const UrlOpener& open);
std::expected<DefaultAppsApplyResult, std::string> apply_default_apps(const fs::path& exe,
                                                                      const std::vector<std::string>& extensions,
                                                                      std::optional<bool> folder_verb,
                                                                      bool open_settings, const UrlOpener& open);

}  // namespace zs
