#pragma once
// The compiled-in application configuration: identity, the main window, the
// page's content-security policy, the embedded page files and the capability
// list of the host's own commands.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zs {

inline constexpr std::string_view kProductName = "Zelnor Select";
inline constexpr std::string_view kProductVersion = "1.8.5";
inline constexpr std::string_view kAppIdentifier = "example.zelnor.select";
inline constexpr std::string_view kPackageName = "zelnor-select";
inline constexpr std::string_view kPackageDescription =
    "Zelnor Select — Fast RAW photo culling, client galleries, and framed print sales";
inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kAppOrigin = "zsapp://localhost";

inline constexpr std::string_view kContentSecurityPolicy =
    "default-src 'self'; img-src 'self' http://zsimg.localhost https://zsimg.localhost zsimg:; "
    "style-src 'self' 'unsafe-inline'; script-src 'self'; "
    "connect-src 'self' http://zsimg.localhost https://zsimg.localhost zsimg:";

// One embedded file: its request path and Brotli-compressed content.
struct AssetFile {
  std::string_view path;
  const uint8_t* data = nullptr;
  size_t size = 0;
};
struct AssetTable {
  std::span<const AssetFile> files;
};

struct WindowConfig {
  std::string label{kMainWindowLabel};
  std::string url = "index.html";
  std::string title{kProductName};
  int width = 1360, height = 860;
  int min_width = 900, min_height = 620;
  bool centered = true;
  bool visible = false;
  uint8_t background[4] = {30, 30, 30, 255};
  bool decorations = true, resizable = true, maximizable = true, minimizable = true,
       closable = true;
  bool fullscreen = false, maximized = false;
  bool focus = true;
  bool file_drop = true;
  bool zoom_hotkeys = false;
  bool incognito = false;
};

// A host command granted to windows matching `window` on the program's own page.
struct Grant {
  std::string_view group;
  std::string_view command;
  std::string_view window = kMainWindowLabel;
};

struct AppContext {
  std::string product_name{kProductName};
  std::string version{kProductVersion};
  std::string identifier{kAppIdentifier};
  std::string description{kPackageDescription};
  WindowConfig window;
  std::string csp{kContentSecurityPolicy};
  AssetTable assets;
  std::vector<Grant> grants;
  std::vector<std::string> opener_scope;  // "mailto:*", …
};

// Builds the context around the given file table; reads nothing from outside.
AppContext build_app_context(const AssetTable& assets);

// The decompressed content of one embedded file; none when the path is not in
// the table or the stored content does not decompress.
std::optional<std::string> asset_content(const AssetTable& table, std::string_view path);
std::string_view asset_mime_type(std::string_view path);

// The capability check of a host command ("window.set_title"): granted to the
// calling window label on the program's own page. The error text otherwise.
std::optional<std::string> check_grant(const AppContext& ctx, std::string_view group,
                                       std::string_view command, std::string_view label,
                                       std::string_view page_uri);
// Whether the opener may open `url` (already normalised) under the scope.
bool opener_scope_allows(const AppContext& ctx, std::string_view url);

}  // namespace zs
