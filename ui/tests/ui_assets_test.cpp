// The compiled page table holds exactly the interface build, byte for byte.
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "zs/config/app_config.hpp"

namespace zs {
// Compares the linked-in asset table with the build folder on disk, first as sets of paths and
// then file by file, and checks that the app context carries the policy constant unchanged.
const AssetTable& app_page_assets();
}

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(UiAssets, TableIsTheInterfaceBuild) {
  const fs::path dist = ZS_UI_DIST_DIR;
  std::set<std::string> on_disk;
  // Paths are rewritten as the table spells them, with a leading slash: dist/assets/a.js becomes
  // "/assets/a.js".
  for (const auto& e : fs::recursive_directory_iterator(dist))
    if (e.is_regular_file()) on_disk.insert("/" + fs::relative(e.path(), dist).generic_string());
  std::set<std::string> in_table;
  for (const auto& f : zs::app_page_assets().files) in_table.insert(std::string(f.path));
  // Set equality catches both missing and stale entries.
  ASSERT_EQ(in_table, on_disk);
  ASSERT_EQ(in_table.size(), 3u);
  EXPECT_TRUE(in_table.contains("/index.html"));
  for (const auto& path : in_table) {
    auto content = zs::asset_content(zs::app_page_assets(), path);
    ASSERT_TRUE(content) << path;
    // substr(1) drops the slash; an absolute right-hand path would replace dist.
    EXPECT_EQ(*content, slurp(dist / path.substr(1))) << path;
  }
}

TEST(UiAssets, PolicyIsOneLineOf215Characters) {
  EXPECT_EQ(zs::kContentSecurityPolicy.size(), 215u);
  auto ctx = zs::build_app_context(zs::app_page_assets());
  EXPECT_EQ(ctx.csp, zs::kContentSecurityPolicy);
}

}  // namespace
