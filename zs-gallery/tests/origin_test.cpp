/*
 * Checks which texts are accepted as the gallery's origin and which URLs then count as belonging
 * to it. Each table row passes through parse_gallery_origin, which either normalises the text or
 * refuses it. A parsed origin is then compared with full URLs by same_gallery_origin.
 */
#include <gtest/gtest.h>

#include "zs/gallery/origin.hpp"

namespace zs {
namespace {

TEST(GalleryOrigin, ParseRules) {
  struct Case {
    std::string text;
    std::string url;  // empty: refused
    bool loopback;
  } cases[] = {
      {"https://zelnor.example", "https://zelnor.example/", false},
      {"  HTTPS://ZELNOR.example:443/ ", "https://zelnor.example/", false},
      {"http://127.0.0.1:1024", "http://127.0.0.1:1024/", true},
      {"http://127.0.0.1:65535/", "http://127.0.0.1:65535/", true},
      {"http://127.0.0.1:1023", "", false},
      {"http://127.0.0.1", "", false},
      {"http://localhost:8787", "", false},
      {"http://[::1]:8787", "", false},
      {"https://zelnor.example:8443", "", false},
      {"https://www.zelnor.example", "", false},
      {"https://zelnor.example/api", "", false},
      {"https://zelnor.example/?", "", false},
      {"https://zelnor.example/#", "", false},
      {"https://user@zelnor.example", "", false},
      {"http://127.0.0.1:70000", "", false},
  };
  for (const auto& c : cases) {
    auto got = parse_gallery_origin(c.text);
    if (c.url.empty()) {
      EXPECT_FALSE(got) << c.text;
      continue;
    }
    ASSERT_TRUE(got) << c.text << ": " << got.error().to_string();
    EXPECT_EQ(got->url, c.url) << c.text;
    EXPECT_EQ(got->is_loopback, c.loopback) << c.text;
  }
  // Extra URL parts and a wrong host give different messages.
  EXPECT_EQ(parse_gallery_origin("https://zelnor.example/x").error().to_string(),
            "invalid URL: gallery origin must not contain userinfo, path, query, or fragment");
  EXPECT_EQ(parse_gallery_origin("http://localhost:8787").error().to_string(),
            "invalid URL: gallery origin must be https://zelnor.example or http://127.0.0.1:<1024..=65535>");
}

// Whether a token may travel: scheme, host and port (the default filled in) must agree.
TEST(GalleryOrigin, SameOriginComparesDefaultPorts) {
  auto origin = parse_gallery_origin("http://127.0.0.1:8787").value();
  struct Case {
    const char* url;
    bool same;
  } cases[] = {
      {"http://127.0.0.1:8787/api/v2/me", true},   {"http://127.0.0.1:8788/api/v2/me", false},
      {"https://127.0.0.1:8787/api/v2/me", false}, {"http://2130706433:8787/x", true},
      {"http://localhost:8787/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(same_gallery_origin(origin, parse_url(c.url).value()), c.same) << c.url;
  auto builtin = parse_gallery_origin(builtin_gallery_origin_text()).value();
  EXPECT_TRUE(same_gallery_origin(builtin, parse_url(std::string("https://") + std::string(kGalleryServiceHost) + ":443/x").value()));
  // The port agrees here, so the scheme alone makes the difference.
  EXPECT_FALSE(same_gallery_origin(builtin, parse_url(std::string("http://") + std::string(kGalleryServiceHost) + ":443/x").value()));
}

}  // namespace
}  // namespace zs
