/*
 * Tests how the list of external editors is read and named, which paths count as runnable
 * programs, and which Photoshop folder is chosen. The tests lay out real files in temporary
 * folders and set their permission bits. The Photoshop search starts from the ProgramFiles
 * variable, which is changed only inside a scope.
 */
#include "zs/app/editors.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "test_support.hpp"

namespace zs {
namespace {

TEST(EditorList, ReadsEitherFormAndNothingElse) {
  test::TempDir t;
  struct Row {
    const char* body;
    std::vector<fs::path> want;
  };
  // A list of strings or one bare string is accepted. A single wrong entry or trailing text
  // empties the whole answer, so the valid "/a" is dropped as well.
  const Row rows[] = {
      {R"(["/a/b.sh","/c/Photo Tool.exe"])", {"/a/b.sh", "/c/Photo Tool.exe"}},
      {R"( "/one/editor" )", {"/one/editor"}},
      {R"(["/a",7])", {}},
      {R"(["/a"] x)", {}},
      {R"({"a":"/b"})", {}},
      {"not json", {}},
      {"", {}},
  };
  for (const auto& r : rows) EXPECT_EQ(read_editor_list(t.file("e.json", r.body)), r.want) << r.body;
  EXPECT_TRUE(read_editor_list(t / "missing.json").empty());
  // The folder and the last extension are cut off. A leading dot does not start an extension, so
  // ".hidden" stays whole, and the root has an empty name.
  EXPECT_EQ(editor_names({"/a/b.sh", "/c/Photo Tool.exe", "/d/noext", "/e/.hidden", "/"}),
            (std::vector<std::string>{"b", "Photo Tool", "noext", ".hidden", ""}));
}

TEST(EditorList, ExecutablesOnly) {
  test::TempDir t;
  fs::path exe = t.file("tool.sh", "#!/bin/sh\n");
  ::chmod(exe.c_str(), 0755);
  // The name ends in .exe, but mode 0644 has no execute bit, and the bit is what decides.
  fs::path plain = t.file("plain.exe");
  ::chmod(plain.c_str(), 0644);
  fs::create_directories(t / "folder.exe");
  fs::create_symlink(exe, t / "link");
  EXPECT_TRUE(is_existing_exe(exe));
  EXPECT_TRUE(is_existing_exe(t / "link"));  // links are followed
  EXPECT_FALSE(is_existing_exe(plain));
  EXPECT_FALSE(is_existing_exe(t / "folder.exe"));
  EXPECT_FALSE(is_existing_exe(t / "gone"));
  EXPECT_FALSE(is_existing_exe(fs::path("tool.sh")));
  // Appending an empty path adds a trailing slash, so this asks about the folder itself.
  EXPECT_FALSE(is_existing_exe(exe.parent_path() / ""));
}

TEST(EditorList, PhotoshopSearchPrefersReleasesSortingLast) {
  test::TempDir t;
  auto install = [&](const std::string& dir, bool runnable) {
    fs::path exe = t.file("pf/Adobe/" + dir + "/Photoshop.exe", "#!/bin/sh\n");
    ::chmod(exe.c_str(), runnable ? 0755 : 0644);
  };
  install("Adobe Photoshop 2024", true);
  install("Adobe Photoshop 2025", true);
  install("Adobe Photoshop 2026 Beta", true);
  install("Adobe Photoshop 2027", false);  // not runnable: passed over
  t.file("pf/Adobe/Adobe Bridge 2025/Photoshop.exe");
  {
    test::ScopedEnv pf("ProgramFiles", (t / "pf").string());
    // The 2026 folder ranks lower as a beta and 2027 cannot run, which leaves 2025 ahead of 2024.
    EXPECT_EQ(find_photoshop_exe(), t / "pf/Adobe/Adobe Photoshop 2025/Photoshop.exe");
  }
  {
    test::ScopedEnv pf("ProgramFiles", std::nullopt);
    EXPECT_EQ(find_photoshop_exe(), std::nullopt);
  }
  // The flag is false for a beta. In ascending order betas therefore come before releases, and the
  // preferred folder is last.
  EXPECT_EQ(rank_photoshop_dirs({"/P/Adobe Photoshop 2026 Beta", "/P/Adobe Photoshop 2024"}),
            (std::vector<std::pair<bool, std::string>>{{false, "/p/adobe photoshop 2026 beta"},
                                                       {true, "/p/adobe photoshop 2024"}}));
}

}  // namespace
}  // namespace zs
