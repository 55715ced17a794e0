/*
 * Checks the built configuration against fixed values, then the asset lookup and both permission
 * checks with accepted and refused input. The page table comes from app_page_assets, which is only
 * declared here and must be linked in; the permission tests pass an empty table because those
 * checks do not read it.
 */
#include "zs/config/app_config.hpp"

#include <gtest/gtest.h>

namespace zs {
const AssetTable& app_page_assets();
}

using namespace zs;

TEST(AppConfig, PolicyWindowAndTable) {
  // An edit of the policy that changes its length must change this number too.
  EXPECT_EQ(kContentSecurityPolicy.size(), 215u);
  AppContext ctx = build_app_context(app_page_assets());
  EXPECT_EQ(ctx.window.label, "main");
  EXPECT_EQ(ctx.window.width, 1360);
  EXPECT_EQ(ctx.window.height, 860);
  EXPECT_EQ(ctx.window.min_width, 900);
  EXPECT_EQ(ctx.window.min_height, 620);
  EXPECT_FALSE(ctx.window.visible);
  EXPECT_EQ(ctx.description.find("Windows"), std::string::npos);
  // The placeholder page: three files, decompressed on request.
  ASSERT_EQ(ctx.assets.files.size(), 3u);
  auto page = asset_content(ctx.assets, "/index.html");
  ASSERT_TRUE(page);
  EXPECT_NE(page->find("<div id=\"app\"></div>"), std::string::npos);
  EXPECT_NE(page->find("type=\"module\""), std::string::npos);
  // A path that is not in the table gives an empty optional, not an empty string.
  EXPECT_FALSE(asset_content(ctx.assets, "/nope.html"));
  EXPECT_EQ(asset_mime_type("/assets/index-x.js"), "text/javascript");
}

TEST(AppConfig, DamagedStoredContentIsNotServed) {
  // These bytes are no valid Brotli stream, so the path matches but decoding fails.
  static const uint8_t junk[] = {0xff, 0xff, 0xff, 0xff};
  static const AssetFile files[] = {{"/index.html", junk, sizeof junk}};
  EXPECT_FALSE(asset_content(AssetTable{files}, "/index.html"));
}

TEST(AppConfig, GrantsOnlyMainOnItsOwnPage) {
  AppContext ctx = build_app_context({});
  const char* own = "zsapp://localhost/index.html";
  for (const auto& g : ctx.grants) {
    // check_grant returns the error text, so an empty optional is the granted case.
    EXPECT_FALSE(check_grant(ctx, g.group, g.command, "main", own)) << g.group << "." << g.command;
    auto portal = check_grant(ctx, g.group, g.command, "zelnor-portal", own);
    ASSERT_TRUE(portal);
    EXPECT_EQ(*portal, std::string(g.group) + "." + std::string(g.command) + " is not allowed");
    // The last two pages begin with the origin text but have no slash right after "localhost",
    // which a bare prefix test would miss.
    for (const char* page :
         {"https://zelnor.example/", "zsapp://localhost.evil/", "zsapp://localhostx/a"})
      EXPECT_TRUE(check_grant(ctx, g.group, g.command, "main", page)) << page;
  }
  // The loop would also pass with no grants at all, so the count is pinned separately; adding a
  // grant means raising it.
  EXPECT_EQ(ctx.grants.size(), 15u);
  EXPECT_EQ(*check_grant(ctx, "window", "set_position", "main", own),
            "window.set_position is not allowed");
}

TEST(AppConfig, OpenerScope) {
  AppContext ctx = build_app_context({});
  for (const char* ok : {"mailto:a@b.c", "tel:+3706", "http://x.example/", "https://x.example/p?q"})
    EXPECT_TRUE(opener_scope_allows(ctx, ok)) << ok;
  // "HTTPS-x" has neither the lower-case scheme nor "://", and the empty URL is shorter than every
  // prefix.
  for (const char* no :
       {"file:///etc/passwd", "javascript:alert(1)", "zsapp://localhost/", "HTTPS-x", ""})
    EXPECT_FALSE(opener_scope_allows(ctx, no)) << no;
}
