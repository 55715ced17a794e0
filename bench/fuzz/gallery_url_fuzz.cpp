// Fuzz target for the gallery client's URL parser and address rules: any bytes
// either fail or give a URL whose text parses again to itself, and every rule
// that accepts a URL gives back one that keeps the rule's promises.
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "zs/gallery/origin.hpp"

using zs::fuzz::check;

namespace {

// Each URL that the parser or a rule accepts below comes through here, apart from a parsed
// origin's own. The text is compared after a second parse, not the fields, so href() must be a
// fixed point of parsing.
void check_url(const zs::Url& u) {
  check(u.scheme == "http" || u.scheme == "https", "scheme");
  check(!u.host.empty(), "host");
  check(u.path.starts_with('/'), "path");
  // A port equal to the scheme's default must be stored as no port, so an empty port further down
  // means the default one.
  check(!u.port || *u.port != zs::default_port_of(u.scheme), "default port dropped");
  const std::string href = u.href();
  for (char c : href) check(static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F, "href is visible ASCII");
  auto again = zs::parse_url(href);
  check(again.has_value(), "href parses");
  check(again->href() == href, "href parses to itself");
}

}  // namespace

// The same bytes serve in turn as URL, origin, API address, upload address, portal address, locale
// and path segment; a refusal is accepted without a check.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto u = zs::parse_url(text)) check_url(*u);

  auto loopback = zs::parse_gallery_origin("http://127.0.0.1:8787").value();
  auto builtin = zs::parse_gallery_origin(zs::builtin_gallery_origin_text()).value();
  if (auto o = zs::parse_gallery_origin(text)) {
    // A loopback origin needs an explicit port from 1024 up: 8787 passes, 1023 would fail.
    check(o->url == builtin.url || (o->is_loopback && o->host == "127.0.0.1" && o->port && *o->port >= 1024),
          "only the two origin forms");
  }
  // Both origins are tried because the upload rule is stricter for the one that is not loopback.
  for (const auto* origin : {&loopback, &builtin}) {
    if (auto api = zs::gallery_api_url(*origin, text)) {
      check_url(*api);
      check(zs::same_gallery_origin(*origin, *api), "API URLs stay on the origin");
    }
    if (auto up = zs::validate_upload_url(*origin, text, {"127.0.0.1", "up.example"})) {
      check_url(*up);
      check(!up->fragment && up->username.empty() && up->password.empty(), "upload URL without userinfo or fragment");
      check(up->host == "127.0.0.1" || up->host == "up.example", "upload host listed");
      if (!origin->is_loopback)
        check(up->scheme == "https" && !up->port && up->path.starts_with(zs::kUploadPathPrefix), "production upload URL");
    }
    if (auto portal = zs::validate_portal_url(*origin, text)) {
      check_url(*portal);
      check(!portal->fragment, "portal URL without fragment");
    }
  }
  if (auto l = zs::normalize_locale(text)) check(l->size() == 2, "two letters");
  // Barring the dot and slash also rules out "..", so a segment cannot climb the path.
  if (zs::check_path_segment(text, "gallery_id"))
    check(text.size() >= 1 && text.size() <= 128 && text.find_first_of("./ ") == std::string_view::npos, "segment");
  return 0;
}
