/*
 * Decides, from tables of URLs, what the portal view may load, what is passed to the desktop and
 * what is refused. The navigation table is run under both the built-in and the loopback origin,
 * and the handoff table picks one of them per row. The handoff checks cover the ticket's URL and
 * code together with the form body made from them. The window titles are tested by destination on
 * their own.
 */
#include <gtest/gtest.h>

#include <string>

#include "zs/gallery/portal.hpp"

namespace zs {
namespace {

// Held as std::string so that the tables can join them to literals with +.
const std::string H(kGalleryServiceHost);
const std::string C(kCheckoutHost);

// value() throws if the text is refused, so a broken origin ends the test instead of giving
// misleading rows.
GalleryOrigin builtin() { return parse_gallery_origin(builtin_gallery_origin_text()).value(); }
GalleryOrigin loopback() { return parse_gallery_origin("http://127.0.0.1:8787").value(); }

// The portal view's navigations under either origin: what proceeds, what the
// desktop gets instead, and what is refused.
TEST(PortalNavigation, PolicyTable) {
  using K = PortalNavigationKind;
  struct Case {
    std::string url;
    K builtin, loopback;
    std::string opened = {};  // the desktop's URL for open_outside
  } cases[] = {
      {"about:blank", K::allow, K::allow},
      {"about:blank#x", K::refuse, K::refuse},
      {"about:srcdoc", K::refuse, K::refuse},
      {"https://" + H + "/portal/x?y=1#z", K::allow, K::allow},
      {"https://www." + H + "/", K::allow, K::allow},
      {"https://" + H + ":443/a", K::allow, K::allow},
      {"HTTPS://WWW." + H + "/a", K::allow, K::allow},
      {"https://" + H + ":444/a", K::refuse, K::refuse},
      {"http://" + H + "/a", K::refuse, K::refuse},
      {"https://sub." + H + "/", K::refuse, K::refuse},
      {"https://" + H + ".evil.example/", K::refuse, K::refuse},
      {"https://evil.example/", K::refuse, K::refuse},
      {"https://u@" + H + "/", K::refuse, K::refuse},
      {"https://u:p@" + H + "/", K::refuse, K::refuse},
      {"https://:p@www." + H + "/", K::refuse, K::refuse},
      {"http://127.0.0.1:8787/portal/handoff", K::refuse, K::allow},
      {"http://127.0.0.1:8788/", K::refuse, K::refuse},
      {"https://127.0.0.1:8787/", K::refuse, K::refuse},
      {"http://localhost:8787/", K::refuse, K::refuse},
      {"http://u@127.0.0.1:8787/", K::refuse, K::refuse},
      {"zsapp://localhost/index.html", K::refuse, K::refuse},
      {"file:///etc/passwd", K::refuse, K::refuse},
      {"javascript:alert(1)", K::refuse, K::refuse},
      {"data:text/html,x", K::refuse, K::refuse},
      {"tel:+123", K::refuse, K::refuse},
      {"", K::refuse, K::refuse},
      // Checkout pages go to the desktop, normalised; with a port or user information they are refused.
      {"https://" + C + "/pay/cs_1?x=1", K::open_outside, K::open_outside, "https://" + C + "/pay/cs_1?x=1"},
      {"https://" + C + ":443/p", K::open_outside, K::open_outside, "https://" + C + "/p"},
      {"https://" + C + ":8443/p", K::refuse, K::refuse},
      {"https://u@" + C + "/p", K::refuse, K::refuse},
      {"http://" + C + "/p", K::refuse, K::refuse},
      {"https://x." + C + "/p", K::refuse, K::refuse},
      // Mail links with the five plain keys only.
      {"mailto:a@b.c", K::open_outside, K::open_outside, "mailto:a@b.c"},
      {"mailto:a@b.c?subject=Hi%20there&body=x", K::open_outside, K::open_outside,
       "mailto:a@b.c?subject=Hi%20there&body=x"},
      {"MAILTO:a@b.c?To=d@e.f&CC=g@h.i&bcc=j@k.l", K::open_outside, K::open_outside,
       "MAILTO:a@b.c?To=d@e.f&CC=g@h.i&bcc=j@k.l"},
      {"mailto:a@b.c?subject=x&attach=/etc/passwd", K::refuse, K::refuse},
      {"mailto:a@b.c?att%61ch=/etc/passwd", K::refuse, K::refuse},
      {"mailto:a@b.c?subject=x#&attachment=/home", K::refuse, K::refuse},
      {"mailto:a@b.c?in-reply-to=x", K::refuse, K::refuse},
      {"mailto:?attach", K::refuse, K::refuse},
  };
  // The index decides which expectation applies: 0 is the built-in origin, 1 the loopback one.
  const GalleryOrigin origins[] = {builtin(), loopback()};
  for (const auto& c : cases) {
    for (int i = 0; i < 2; ++i) {
      auto got = check_portal_navigation(c.url, origins[i]);
      K want = i == 0 ? c.builtin : c.loopback;
      // Compared as integers so that a mismatch prints readable values.
      EXPECT_EQ(static_cast<int>(got.kind), static_cast<int>(want)) << c.url << (i ? " (loopback)" : " (built-in)");
      if (want == K::open_outside) {
        // Checkout URLs come back normalised, so ":443/p" becomes "/p", while mail links are
        // expected exactly as given, including an upper-case "MAILTO".
        EXPECT_EQ(got.open_url, c.opened) << c.url;
      } else {
        // The yes-or-no form must agree with the full check on rows that are allowed or refused.
        // It is not tested for rows that open outside.
        EXPECT_EQ(is_gallery_navigation_allowed(c.url, origins[i]), want == K::allow) << c.url;
      }
    }
  }
}

// The ticket's URL and code before any window opens.
TEST(PortalNavigation, HandoffChecks) {
  // The 94 visible ASCII characters, without the space. The loop stops at 0x7F, which still fits a
  // signed char.
  const std::string printable = [] {
    std::string s;
    for (char c = 0x21; c <= 0x7E; ++c) s += c;
    return s;
  }();
  // A code may have 1 to 512 characters, all visible ASCII: 512 passes, while 513, none, a space,
  // 0x7F and a two-byte letter fail. `loopback` selects the origin that the ticket is checked
  // against, and under it the port has to match too.
  struct Case {
    std::string url, code;
    bool loopback = false;
    std::string error = {};  // empty: accepted
  } cases[] = {
      {"https://" + H + "/portal/handoff", "c0de"},
      {"https://www." + H + "/portal/handoff?x=1", std::string(512, 'a')},
      {"http://127.0.0.1:8787/portal/handoff", "c", true},
      {"https://" + H + "/p#", "c", false, "invalid URL: portal URL must not contain userinfo or fragment"},
      {"https://" + H + "/p#f", "c", false, "invalid URL: portal URL must not contain userinfo or fragment"},
      {"https://u:p@" + H + "/p", "c", false, "invalid URL: portal URL must not contain userinfo or fragment"},
      {"http://" + H + "/p", "c", false, "invalid URL: portal URL is outside the " + H + " allowlist"},
      {"https://" + H + ":8443/p", "c", false, "invalid URL: portal URL is outside the " + H + " allowlist"},
      {"https://other.example/p", "c", false, "invalid URL: portal URL is outside the " + H + " allowlist"},
      {"http://127.0.0.1:8787/p", "c", false, "invalid URL: portal URL is outside the " + H + " allowlist"},
      {"http://127.0.0.1:8788/p", "c", true, "invalid URL: portal URL is outside the " + H + " allowlist"},
      {"not a url", "c", false, "invalid URL: "},
      {"https://" + H + "/p", std::string(513, 'a'), false, "invalid URL: invalid portal handoff code"},
      {"https://" + H + "/p", "", false, "invalid URL: invalid portal handoff code"},
      {"https://" + H + "/p", "a b", false, "invalid URL: invalid portal handoff code"},
      {"https://" + H + "/p", "a\x7f", false, "invalid URL: invalid portal handoff code"},
      {"https://" + H + "/p", "\xc3\xa9", false, "invalid URL: invalid portal handoff code"},
      // The URL is checked before the code.
      {"https://" + H + "/p#f", "", false, "invalid URL: portal URL must not contain userinfo or fragment"},
  };
  for (const auto& c : cases) {
    auto got = portal_handoff(c.loopback ? loopback() : builtin(), PortalTicket{c.url, c.code, "d"});
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.url << ": " << got.error().to_string();
      // The accepted codes hold just letters and digits, so they appear in the body unescaped.
      EXPECT_EQ(got->body, "code=" + c.code) << c.url;
      continue;
    }
    ASSERT_FALSE(got) << c.url << " " << c.code;
    EXPECT_TRUE(got.error().to_string().starts_with(c.error)) << got.error().to_string();
    // For text that is no URL the rest of the message is left open; the other rows must match to
    // the last character.
    if (c.error != "invalid URL: ") {
      EXPECT_EQ(got.error().to_string(), c.error);
    }
  }
  // The URL as serialised; every code byte outside letters, digits and "*-._" percent-encoded.
  auto h = portal_handoff(builtin(), PortalTicket{"HTTPS://WWW." + H + ":443/a/./b?q", printable, "d"}).value();
  EXPECT_EQ(h.url, "https://www." + H + "/a/b?q");
  // "code=" takes 5 characters and the first five escapes take 3 each, which makes 20.
  EXPECT_EQ(h.body.substr(0, 20), "code=%21%22%23%24%25");
  // The stretch from "*" to ":" has both kinds side by side: "*", "-", "." and the digits stay,
  // while "+", ",", "/" and ":" are escaped.
  EXPECT_NE(h.body.find("*%2B%2C-.%2F0123456789%3A"), std::string::npos) << h.body;
  // 62 letters and digits plus the four marks make 66 characters kept as they are; the other 28
  // take three each, so the body has 5 + 66 + 84 = 155.
  EXPECT_EQ(h.body.size(), 5 + 66 + 3 * (94 - 66));
}

// Destinations match exactly. A capital letter, a trailing space or an empty text falls back to
// the plain title, and "payouts" and "earnings" share one.
TEST(PortalNavigation, Titles) {
  struct Case {
    const char* destination;
    const char* title;
  } cases[] = {
      {"galleries", "Zelnor Dorazer \u2014 My Galleries"},
      {"prices", "Zelnor Dorazer \u2014 Print Prices"},
      {"orders", "Zelnor Dorazer \u2014 Orders"},
      {"payouts", "Zelnor Dorazer \u2014 Payouts & Earnings"},
      {"earnings", "Zelnor Dorazer \u2014 Payouts & Earnings"},
      {"partner", "Zelnor Dorazer \u2014 Apply as Partner"},
      {"account", "Zelnor Dorazer \u2014 Account"},
      {"brand", "Zelnor Dorazer \u2014 Studio Brand"},
      {"offer_studio", "Zelnor Dorazer \u2014 Offer Studio"},
      {"create_order", "Zelnor Dorazer \u2014 Order Framed Print"},
      {"Galleries", "Zelnor Dorazer"},
      {"", "Zelnor Dorazer"},
      {"earnings ", "Zelnor Dorazer"},
  };
  for (const auto& c : cases) EXPECT_EQ(portal_title(c.destination), c.title) << c.destination;
}

}  // namespace
}  // namespace zs
