// The Lightroom exchange files: byte forms, the result reader, the pending
// search, the unsent-request test, and the plug-in installation.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "test_dir.hpp"
#include "zs/win32/lightroom_exchange.hpp"
#include "zs/win32/lightroom_plugin.hpp"
#include "zs/win32/lightroom_process.hpp"
#include "zs/win32/lightroom_transfers.hpp"

namespace zs {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

std::string same_key(std::string_view s) { return std::string(s); }

TEST(LightroomForms, LuaLiteralsAndJsonForms) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"/home/a", R"("/home/a")"},
      {R"(C:\Users\a "b")", R"("C:\\Users\\a \"b\"")"},
      {"a\nb\rc\td\x01", "\"a\\nb\\rc\td\x01\""},
      {"Zoë", "\"Zoë\""},
  };
  for (const auto& c : cases) EXPECT_EQ(lua_string_literal(c.in), c.want) << c.in;

  auto pretty = to_pretty_json_bytes(nlohmann::json{{"version", 1}, {"appPath", "/x/y"}});
  ASSERT_TRUE(pretty);
  EXPECT_EQ(*pretty, "{\n  \"appPath\": \"/x/y\",\n  \"version\": 1\n}");
  auto bad = to_pretty_json_bytes(nlohmann::json{{"p", std::string("\xff")}});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, IoErrorKind::invalid_data);

  EXPECT_EQ(pending_trigger_bytes(12, "0f0e"), R"({"nonce":12,"requestId":"0f0e"})");
  EXPECT_EQ(exchange_temp_path("/r/Transfers/Pending.json").filename().native().substr(0, 12), "Pending.tmp-");
  EXPECT_EQ(exchange_temp_path("/r/Transfers/Pending.json").filename().native().size(), 12u + 32u);
  EXPECT_DOUBLE_EQ(lightroom_date_seconds(978307200, 500000000), 0.5);
  EXPECT_DOUBLE_EQ(lightroom_date_seconds(0, 0), -978307200.0);
}

TEST(LightroomForms, RequestVersionsAndOptionalKeys) {
  TransferRequestPhoto p;
  p.input = {"/p/a.jpg", 4, 7, true, 9};
  p.size = 3;
  p.modified = 1.5;
  p.created = 1.5;
  auto v = [&](std::optional<std::string> folder, bool copies, bool develop, bool selected) {
    return transfer_request_json("id", "store", folder, {p}, copies, develop, selected);
  };
  EXPECT_EQ(v(std::nullopt, false, false, false)["version"], 1);
  EXPECT_FALSE(v(std::nullopt, false, false, false).contains("folder"));
  EXPECT_EQ(v("/p", false, false, false)["version"], 2);
  EXPECT_EQ(v("/p", false, false, false)["folder"], "/p");
  EXPECT_EQ(v("/p", false, false, true)["version"], 3);
  EXPECT_FALSE(v("/p", false, false, true).contains("folder"));
  EXPECT_FALSE(v(std::nullopt, false, false, false).contains("develop"));
  EXPECT_FALSE(v(std::nullopt, false, false, false).contains("copies"));
  EXPECT_EQ(v(std::nullopt, true, true, false)["develop"], true);
  EXPECT_EQ(v(std::nullopt, true, true, false)["copies"], true);
  EXPECT_EQ(to_pretty_json_bytes(v(std::nullopt, false, false, false)).value(),
            R"({
  "id": "id",
  "photos": [
    {
      "identity": {
        "created": 1.5,
        "modified": 1.5,
        "size": 3
      },
      "path": "/p/a.jpg",
      "picked": true,
      "pickedRevision": 9,
      "rating": 4,
      "ratingRevision": 7
    }
  ],
  "store": "store",
  "version": 1
})");
}

TEST(LightroomForms, ResultReader) {
  std::string twenty = R"({"state":"partial","added":1,"existing":2,"failed":20,"error":"e","files":[)";
  for (int i = 0; i < 20; ++i) twenty += std::string(i ? "," : "") + R"({"path":"C:\\p\\f)" + std::to_string(i) + R"(.jpg","error":"bad"})";
  twenty += "]}";
  struct Case {
    std::string name, bytes, state;
    uint64_t added, failed;
    size_t errors;
    std::string first_error;
  } cases[] = {
      {"twenty failures", twenty, "partial", 1, 20, 15, "f0.jpg: bad"},
      {"no path", R"({"state":"partial","files":[{"error":"x"},{"path":"/a/b.jpg","error":""}]})", "partial", 0, 0, 1,
       "file: x"},
      {"not JSON", "{", "queued", 0, 0, 0, ""},
      {"an array", "[1]", "queued", 0, 0, 0, ""},
      {"state not a string", R"({"state":3,"added":4,"failed":-1,"files":[{"path":"/a/c.jpg","error":"e"}]})", "queued",
       4, 0, 1, "c.jpg: e"},
      {"fraction count", R"({"state":"complete","added":1.5})", "complete", 0, 0, 0, ""},
  };
  for (const auto& c : cases) {
    LrTransferStatus s;
    apply_transfer_result(c.bytes, s);
    EXPECT_EQ(s.state, c.state) << c.name;
    EXPECT_EQ(s.added, c.added) << c.name;
    EXPECT_EQ(s.failed, c.failed) << c.name;
    ASSERT_EQ(s.file_errors.size(), c.errors) << c.name;
    if (c.errors) {
      EXPECT_EQ(s.file_errors[0], c.first_error) << c.name;
    }
  }

  TempDir dir;
  fs::create_directories(dir.path() / "Transfers");
  auto s = read_transfer_status(dir.path(), "r1", true, true, false);
  EXPECT_EQ(s.state, "queued");
  EXPECT_TRUE(s.needs_restart);
  // A result beyond the read limit reads as absent.
  {
    int fd = ::open((dir.path() / "Transfers/r1.result.json").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, (65 << 20)), 0);
    ASSERT_EQ(::pwrite(fd, R"({"state":"complete"})", 20, 0), 20);
    ::close(fd);
  }
  EXPECT_EQ(read_transfer_status(dir.path(), "r1", true, false, true).state, "queued");
  write_file(dir.path() / "Transfers/r1.result.json", R"({"state":"complete"})");
  EXPECT_EQ(read_transfer_status(dir.path(), "r1", true, true, false).state, "complete");
  EXPECT_FALSE(read_transfer_status(dir.path(), "r1", true, true, false).needs_restart);
  EXPECT_EQ(read_transfer_status(dir.path(), "../Transfers/r1", true, false, true).state, "queued");
}

TEST(LightroomForms, PluginVersion) {
  struct Case {
    std::string bytes;
    std::optional<uint32_t> want;
  } cases[] = {
      {R"({"version":1,"pluginVersion":11,"pluginPath":"x"})", 11u},
      {R"({"pluginVersion":0})", 0u},
      {R"({"pluginVersion":4294967295})", 4294967295u},
      {R"({"pluginVersion":4294967296})", std::nullopt},
      {R"({"pluginVersion":-1})", std::nullopt},
      {R"({"pluginVersion":11.0})", std::nullopt},
      {R"({"pluginVersion":"11"})", std::nullopt},
      {R"([11])", std::nullopt},
      {R"({"pluginVersion":11} x)", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_plugin_version(c.bytes), c.want) << c.bytes;
  EXPECT_FALSE(plugin_version_loaded(10u));
  EXPECT_TRUE(plugin_version_loaded(11u));
  EXPECT_FALSE(plugin_version_loaded(std::nullopt));
}

TEST(LightroomFiles, WriteIfChangedAndRequestIdentity) {
  TempDir dir;
  const fs::path f = dir.path() / "sub/App.json";
  EXPECT_EQ(write_file_if_changed(f, "abc").value(), true);
  struct stat before {};
  ASSERT_EQ(::stat(f.c_str(), &before), 0);
  EXPECT_EQ(write_file_if_changed(f, "abc").value(), false);
  struct stat after {};
  ASSERT_EQ(::stat(f.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(write_file_if_changed(f, "abd").value(), true);
  EXPECT_EQ(read_file(f), "abd");
  for (const auto& e : fs::directory_iterator(f.parent_path()))
    EXPECT_EQ(e.path().filename(), "App.json");

  // A file dated before 1970 has modified 0 and created = modified.
  const fs::path old = dir.path() / "old.jpg";
  write_file(old, "xyz");
  struct utimbuf t {-100000, -100000};
  ASSERT_EQ(::utime(old.c_str(), &t), 0);
  auto photo = transfer_request_photo({old.native()});
  ASSERT_TRUE(photo);
  EXPECT_EQ(photo->size, 3u);
  EXPECT_EQ(photo->modified, 0.0);
  EXPECT_EQ(photo->created, photo->modified);
  struct utimbuf t2 {1000000000, 1000000000};
  ASSERT_EQ(::utime(old.c_str(), &t2), 0);
  EXPECT_DOUBLE_EQ(transfer_request_photo({old.native()})->modified, 1000000000.0 - 978307200.0);
  EXPECT_FALSE(transfer_request_photo({(dir.path() / "none.jpg").native()}));
  EXPECT_FALSE(transfer_request_photo({dir.path().native()}));

  auto none = write_transfer_request(dir.path() / "root", "s", std::nullopt, {{(dir.path() / "gone").native()}}, false,
                                     false, false);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, IoErrorKind::not_found);
  EXPECT_EQ(none.error().to_string(), "None of the selected photo files exist on disk.");
  auto written = write_transfer_request(dir.path() / "root", "s", std::nullopt,
                                        {{old.native()}, {(dir.path() / "gone").native()}}, false, false, false);
  ASSERT_TRUE(written);
  EXPECT_EQ(written->skipped_missing, 1u);
  EXPECT_EQ(written->request_id.size(), 36u);
  auto doc = nlohmann::json::parse(read_file(transfer_request_path(dir.path() / "root", written->request_id)));
  EXPECT_EQ(doc["id"], written->request_id);
  EXPECT_EQ(doc["photos"].size(), 1u);
}

void set_mtime(const fs::path& p, time_t secs) {
  struct utimbuf t {secs, secs};
  ASSERT_EQ(::utime(p.c_str(), &t), 0);
}

TEST(LightroomFiles, PendingSearchAndRetention) {
  TempDir dir;
  const fs::path tr = dir.path() / "Transfers";
  fs::create_directories(tr);
  const time_t now = 2000000000;
  write_file(tr / "a.request.json", "{}");
  set_mtime(tr / "a.request.json", now - 100);
  write_file(tr / "b.request.json", "{}");
  set_mtime(tr / "b.request.json", now - 50);
  write_file(tr / "b.result.json", R"({"state":"partial"})");
  write_file(tr / "c.request.json", "{}");
  set_mtime(tr / "c.request.json", now - 10);
  write_file(tr / "c.result.json", R"({"state":"complete"})");
  write_file(tr / "old.request.json", "{}");
  set_mtime(tr / "old.request.json", now - kFinishedRequestRetentionSecs - 1);
  write_file(tr / "old.result.json", R"({"state":"complete"})");
  write_file(tr / "upper.REQUEST.json", "{}");
  set_mtime(tr / "upper.REQUEST.json", now);
  EXPECT_EQ(find_pending_transfer_in(dir.path(), false, false, now), "b");
  EXPECT_FALSE(fs::exists(tr / "old.request.json"));
  EXPECT_FALSE(fs::exists(tr / "old.result.json"));
  EXPECT_TRUE(fs::exists(tr / "c.request.json"));
  EXPECT_TRUE(fs::exists(tr / "b.result.json"));
  // Equal times: the first listed is kept.
  set_mtime(tr / "a.request.json", now - 50);
  std::string first;
  for (const auto& e : fs::directory_iterator(tr)) {
    std::string n = e.path().filename();
    if (n == "a.request.json" || n == "b.request.json") {
      first = n.substr(0, 1);
      break;
    }
  }
  EXPECT_EQ(find_pending_transfer_in(dir.path(), false, false, now), first);
  EXPECT_FALSE(find_pending_transfer_in(dir.path() / "none", false, false, now));
}

TEST(LightroomFiles, UnsentRequests) {
  TempDir dir;
  const fs::path tr = dir.path() / "Transfers";
  fs::create_directories(tr);
  write_file(tr / "r.request.json", R"({"photos":[{"path":"/p/A.jpg"},{"path":3}]})");
  write_file(tr / "App.json", R"({"photos":[{"path":"/p/app.jpg"}]})");
  write_file(tr / "Plugin.json", R"({"photos":[{"path":"/p/plugin.jpg"}]})");
  write_file(tr / "legacy.json", R"({"photos":[{"path":"/p/legacy.jpg"}]})");
  auto unsent = [&](const char* p) { return photo_in_unsent_transfer(dir.path(), p, &same_key); };
  EXPECT_TRUE(unsent("/p/A.jpg"));
  EXPECT_FALSE(unsent("/p/a.jpg"));
  EXPECT_FALSE(unsent("/p/app.jpg"));
  EXPECT_FALSE(unsent("/p/plugin.jpg"));
  EXPECT_TRUE(unsent("/p/legacy.jpg"));
  // A changed request is parsed again; an answered one no longer counts.
  write_file(tr / "r.request.json", R"({"photos":[{"path":"/p/B.jpg"}]})");
  EXPECT_FALSE(unsent("/p/A.jpg"));
  EXPECT_TRUE(unsent("/p/B.jpg"));
  write_file(tr / "r.result.json", "{}");
  EXPECT_FALSE(unsent("/p/B.jpg"));
  // A key function that is no plain function is not cached.
  PathKeyFn lower = [](std::string_view s) {
    std::string o(s);
    for (auto& c : o) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return o;
  };
  EXPECT_TRUE(photo_in_unsent_transfer(dir.path(), "/P/LEGACY.jpg", lower));
}

class LightroomInstall : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path plugin = dir.path() / "Modules" / "Zelnor Select.lrplugin";
  fs::path root = dir.path() / "root" / "Lightroom";
  void SetUp() override { setenv("ProgramFiles", (dir.path() / "pf").c_str(), 1); }
  void TearDown() override { unsetenv("ProgramFiles"); }
};

TEST_F(LightroomInstall, WritesTheFilesOnceAndKeepsThemAfter) {
  auto first = install_lightroom_plugin(plugin, root, "/opt/zs/zelnor-select");
  ASSERT_TRUE(first) << first.error().to_string();
  EXPECT_TRUE(first->changed);
  for (const auto& f : lightroom_plugin_files())
    EXPECT_EQ(read_file(plugin / std::string(f.name)), read_file(fs::path(ZS_LR_PLUGIN_DIR) / std::string(f.name)));
  EXPECT_EQ(read_file(plugin / "Config.lua"),
            "-- Auto-generated by Zelnor Select. Do not edit manually.\nreturn {\n    root = \"" + root.native() +
                "\",\n    pluginVersion = 11,\n}\n");
  EXPECT_EQ(read_file(root / "App.json"), "{\n  \"appPath\": \"/opt/zs/zelnor-select\",\n  \"version\": 1\n}");
  EXPECT_TRUE(fs::is_directory(root / "Transfers"));
  EXPECT_TRUE(lightroom_plugin_installed(plugin));

  struct stat before {};
  ASSERT_EQ(::stat((plugin / "Info.lua").c_str(), &before), 0);
  auto second = install_lightroom_plugin(plugin, root, "/opt/zs/zelnor-select");
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->changed);
  struct stat after {};
  ASSERT_EQ(::stat((plugin / "Info.lua").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  // A new program path rewrites App.json only, which is no change of the plug-in.
  auto moved = install_lightroom_plugin(plugin, root, "/elsewhere/zelnor-select");
  ASSERT_TRUE(moved);
  EXPECT_FALSE(moved->changed);
  EXPECT_NE(read_file(root / "App.json").find("/elsewhere/"), std::string::npos);
  // An edited file is put back.
  write_file(plugin / "Info.lua", "-- edited");
  EXPECT_TRUE(install_lightroom_plugin(plugin, root, "/elsewhere/zelnor-select")->changed);
  fs::remove(plugin / "Init.lua");
  EXPECT_FALSE(lightroom_plugin_installed(plugin));
  EXPECT_FALSE(lightroom_plugin_installed(std::nullopt));
}

TEST_F(LightroomInstall, EscapesTheRoot) {
  const fs::path odd = dir.path() / "r\"o\\ot";
  ASSERT_TRUE(install_lightroom_plugin(plugin, odd, "x"));
  EXPECT_NE(read_file(plugin / "Config.lua").find("root = " + lua_string_literal(odd.native()) + ","), std::string::npos);
  EXPECT_NE(read_file(plugin / "Config.lua").find("r\\\"o\\\\ot"), std::string::npos);
}

TEST_F(LightroomInstall, OlderPluginFolder) {
  const fs::path legacy = plugin.parent_path() / "Quillmar.lrplugin";
  const fs::path outside = dir.path() / "outside";
  fs::create_directories(outside);
  write_file(outside / "keep.txt", "k");
  struct Case {
    std::string name;
    std::function<void()> make;
    bool removed;
  } cases[] = {
      {"names the product",
       [&] {
         fs::create_directories(legacy);
         write_file(legacy / "Info.lua", "LrPluginName = \"Zelnor Select\"");
         fs::create_directory_symlink(outside, legacy / "link");
       },
       true},
      {"names the identifier",
       [&] {
         fs::create_directories(legacy);
         write_file(legacy / "Info.lua", std::string(kLightroomToolkitId));
       },
       true},
      {"names neither", [&] { fs::create_directories(legacy); write_file(legacy / "Info.lua", "other"); }, false},
      {"no Info.lua", [&] { fs::create_directories(legacy); write_file(legacy / "x", "Zelnor Select"); }, false},
      {"Info.lua a link",
       [&] {
         fs::create_directories(legacy);
         write_file(outside / "Info.lua", "Zelnor Select");
         fs::create_symlink(outside / "Info.lua", legacy / "Info.lua");
       },
       false},
      {"a link to a folder",
       [&] {
         write_file(outside / "Info.lua", "Zelnor Select");
         fs::create_directory_symlink(outside, legacy);
       },
       false},
  };
  for (const auto& c : cases) {
    fs::remove_all(plugin.parent_path());
    fs::create_directories(plugin.parent_path());
    c.make();
    ASSERT_TRUE(install_lightroom_plugin(plugin, root, "x")) << c.name;
    EXPECT_EQ(!fs::exists(fs::symlink_status(legacy)), c.removed) << c.name;
    EXPECT_EQ(read_file(outside / "keep.txt"), "k") << c.name;
    auto again = install_lightroom_plugin(plugin, root, "x");
    EXPECT_FALSE(again->changed) << c.name;
  }
}

TEST(LightroomProcesses, ProcListing) {
  TempDir dir;
  auto proc = [&](const char* pid, const char* comm, const char* state) {
    fs::create_directories(dir.path() / pid);
    write_file(dir.path() / pid / "comm", std::string(comm) + "\n");
    write_file(dir.path() / pid / "stat", std::string(pid) + " (" + comm + ") " + state + " 1 2 3");
  };
  proc("10", "Lightroom.exe", "S");
  proc("11", "lightroom.EXE", "R");
  proc("12", "Lightroom.exe", "Z");
  proc("13", "Lightroom", "S");
  proc("14", "bash", "S");
  proc("self", "Lightroom.exe", "S");
  EXPECT_EQ(lightroom_process_ids_in(dir.path(), ::getuid()), (std::vector<uint32_t>{10, 11}));
  EXPECT_TRUE(lightroom_process_ids_in(dir.path(), ::getuid() + 1).empty());
  EXPECT_TRUE(lightroom_process_ids_in(dir.path() / "none", ::getuid()).empty());
}

}  // namespace
}  // namespace zs
