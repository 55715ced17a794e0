/*
 * Builds the configuration the host starts from and answers lookups and permission checks against
 * it. build_app_context fills the grants and opener patterns that check_grant and
 * opener_scope_allows later read, so a command or URL that matches no entry is refused. Embedded
 * files stay compressed in the caller's table and are unpacked afresh on each asset_content call.
 */
#include "zs/config/app_config.hpp"

#include <brotli/decode.h>
#include <fmt/format.h>

namespace zs {

AppContext build_app_context(const AssetTable& assets) {
  AppContext ctx;
  // Copies only the span, so the file array behind it must outlive the context.
  ctx.assets = assets;
  // The host commands the interface calls, granted to "main" only.
  ctx.grants = {
      {"window", "is_fullscreen"}, {"window", "set_title"},      {"window", "close"},
      {"window", "minimize"},      {"window", "unminimize"},     {"window", "show"},
      {"window", "set_focus"},     {"window", "set_fullscreen"}, {"dialog", "open"},
      {"dialog", "save"},          {"dialog", "message"},        {"opener", "open_url"},
      {"opener", "reveal"},        {"window_state", "save"},     {"window_state", "restore"},
  };
  ctx.opener_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
  return ctx;
}

std::optional<std::string> asset_content(const AssetTable& table, std::string_view path) {
  for (const auto& f : table.files) {
    if (f.path != path) continue;
    BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (st == nullptr) return std::nullopt;
    std::string out;
    size_t avail_in = f.size;
    const uint8_t* next_in = f.data;
    BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    // Each pass drains up to 65,536 bytes, so 70,000 bytes come out as 65,536 and then 4,464.
    // Truncated input also ends the loop, with NEEDS_MORE_INPUT, and is rejected like damaged
    // data.
    while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
      uint8_t buf[65536];
      size_t avail_out = sizeof buf;
      uint8_t* next_out = buf;
      r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
      out.append(reinterpret_cast<char*>(buf), sizeof buf - avail_out);
    }
    BrotliDecoderDestroyInstance(st);
    if (r != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

std::string_view asset_mime_type(std::string_view path) {
  auto ends = [&](std::string_view s) { return path.ends_with(s); };
  if (ends(".html")) return "text/html";
  // ".mjs" needs its own test because it does not end in ".js". Matching is case-sensitive, so
  // "A.PNG" gets the octet-stream default.
  if (ends(".js") || ends(".mjs")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".png")) return "image/png";
  if (ends(".json")) return "application/json";
  if (ends(".woff2")) return "font/woff2";
  return "application/octet-stream";
}

std::optional<std::string> check_grant(const AppContext& ctx, std::string_view group,
                                       std::string_view command, std::string_view label,
                                       std::string_view page_uri) {
  std::string own = std::string(kAppOrigin) + "/";
  for (const auto& g : ctx.grants) {
    if (g.group == group && g.command == command && g.window == label && page_uri.starts_with(own))
      return std::nullopt;
  }
  return fmt::format("{}.{} is not allowed", group, command);
}

bool opener_scope_allows(const AppContext& ctx, std::string_view url) {
  for (const auto& pattern : ctx.opener_scope) {
    std::string_view p = pattern;
    // A trailing "*" makes the pattern a prefix, so "tel:*" accepts whatever starts with "tel:";
    // without it the whole URL must be equal.
    if (p.ends_with('*') ? url.starts_with(p.substr(0, p.size() - 1)) : url == p) return true;
  }
  return false;
}

}  // namespace zs
