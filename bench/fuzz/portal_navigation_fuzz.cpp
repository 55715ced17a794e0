// Fuzz target for the portal view's navigation rule: any bytes as a URL, under
// the built-in and a loopback origin, proceed only as about:blank, https on a
// service web host without port or user information, or the loopback origin
// itself; the desktop gets only checkout pages and mail links of the five plain
// keys; a hand-off that passes holds a URL the view may load and a code body.
#include <string>
#include <string_view>

#include "fuzz_check.hpp"
#include "zs/gallery/portal.hpp"
#include "zs/win32/text.hpp"

using zs::fuzz::check;

namespace {

bool plain_mail_keys(std::string_view text) {
  size_t q = text.find('?');
  if (q == std::string_view::npos) return true;
  for (const auto& [key, value] : zs::parse_form_urlencoded(text.substr(q + 1))) {
    std::string k = zs::text::ascii_lower(key);
    if (k != "to" && k != "cc" && k != "bcc" && k != "subject" && k != "body") return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto loopback = zs::parse_gallery_origin("http://127.0.0.1:8787").value();
  const auto builtin = zs::parse_gallery_origin(zs::builtin_gallery_origin_text()).value();
  for (const auto* origin : {&builtin, &loopback}) {
    auto d = zs::check_portal_navigation(text, *origin);
    auto u = zs::parse_url(text);
    switch (d.kind) {
      case zs::PortalNavigationKind::allow: {
        check(zs::is_gallery_navigation_allowed(text, *origin), "allowed by the rule");
        if (text == "about:blank") break;
        check(u.has_value() && u->username.empty() && u->password.empty(), "a URL without user information");
        bool web = u->scheme == "https" && zs::is_gallery_web_host(u->host) && !u->port;
        check(web || (origin->is_loopback && zs::same_gallery_origin(*origin, *u)), "a web host or the loopback origin");
        break;
      }
      case zs::PortalNavigationKind::open_outside: {
        if (u && u->scheme == "https") {
          check(u->host == zs::kCheckoutHost && !u->port && u->username.empty() && u->password.empty(),
                "only the checkout host");
          check(d.open_url == u->href(), "the checkout URL as serialised");
        } else {
          check(zs::text::ascii_lower(text.substr(0, 7)) == "mailto:" && plain_mail_keys(text), "a plain mail link");
          check(d.open_url == text, "the mail link as given");
        }
        break;
      }
      case zs::PortalNavigationKind::refuse:
        check(d.open_url.empty(), "nothing opened");
        break;
    }
    // The same bytes as a ticket's URL and as its code.
    if (auto h = zs::portal_handoff(*origin, zs::PortalTicket{std::string(text), "c0de", "d"})) {
      check(zs::check_portal_navigation(h->url, *origin).kind == zs::PortalNavigationKind::allow, "the hand-off loads");
      check(h->body == "code=c0de", "the body");
    }
    std::string url = origin->is_loopback ? "http://127.0.0.1:8787/h" : "https://" + std::string(zs::kGalleryServiceHost) + "/h";
    if (auto h = zs::portal_handoff(*origin, zs::PortalTicket{url, std::string(text), "d"})) {
      check(!text.empty() && text.size() <= 512, "code length");
      auto pairs = zs::parse_form_urlencoded(h->body);
      check(pairs.size() == 1 && pairs[0].first == "code" && pairs[0].second == text, "the code travels unchanged");
    }
  }
  return 0;
}
