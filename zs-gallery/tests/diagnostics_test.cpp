// The diagnostics file: format, the 50-record window, redaction, lenient
// reading, threads, and failures that leave the earlier file whole.
#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

#include "gallery_test_util.hpp"
#include "zs/gallery/diagnostics.hpp"

namespace zs {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test::FakeAndClient;
using test::ScopedSeam;

// Builds a client for the built-in origin, so the diagnostics path is the one thing that varies.
// The tests using it call record_request_diagnostic directly and send no request. A failed build
// makes value() throw, which ends the test there.
std::shared_ptr<GalleryHttpClient> client_at(const fs::path& diagnostics) {
  return build_gallery_http_client(parse_gallery_origin(builtin_gallery_origin_text()).value(), diagnostics).value();
}

Url url(const std::string& text) { return parse_url(text).value(); }

// Finds leftovers of the write step by their name prefix. If the writer's temporary names change,
// change the prefix here too, or the checks for an empty list would pass without testing anything.
std::vector<std::string> temporaries(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().starts_with("upload-diagnostics.tmp-")) out.push_back(e.path().string());
  return out;
}

TEST(Diagnostics, FileFormatAndFiftyRecordWindow) {
  test::TempDir t;
  // Neither "new" nor "folder" exists yet, so recording has to create the whole chain of parents.
  fs::path file = t / "new" / "folder" / "upload-diagnostics.json";
  auto client = client_at(file);
  // The URL carries user info, a port, a query and a fragment; the target expected below keeps
  // just scheme, host and path.
  record_request_diagnostic(*client, "PUT", url("https://u:p@up.example:8443/a/b?sig=secret#f"), std::nullopt,
                            "R2_NETWORK_ERROR", 12);
  std::string text = test::read_file(file);
  json first = json::parse(text);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_GT(first[0]["timestamp_ms"].get<uint64_t>(), 1700000000000u);
  // The timestamp differs on each run, so the exact comparison starts at the four-space indent
  // before "method" and runs to the end of the file. It pins key order, indentation, null for an
  // absent status and the lack of a final newline.
  EXPECT_EQ(text.substr(text.find("\"method\"") - 4),
            "    \"method\": \"PUT\",\n    \"target\": \"https://up.example/a/b\",\n    \"status\": null,\n"
            "    \"error_code\": \"R2_NETWORK_ERROR\",\n    \"elapsed_ms\": 12\n  }\n]");
  EXPECT_TRUE(text.starts_with("[\n  {\n    \"timestamp_ms\": "));
  // With the PUT record this makes 51, one more than the window holds. The PUT drops out and the
  // list starts at n/1.
  for (int i = 1; i <= 50; ++i)
    record_request_diagnostic(*client, "GET", url("http://127.0.0.1:9000/n/" + std::to_string(i)), 200, std::nullopt, 1);
  auto list = parse_diagnostics(test::read_file(file));
  ASSERT_EQ(list.size(), 50u);
  EXPECT_EQ(list.front().target, "http://127.0.0.1/n/1");
  EXPECT_EQ(list.back().target, "http://127.0.0.1/n/50");
  EXPECT_TRUE(temporaries(file.parent_path()).empty());
}

TEST(Diagnostics, GalleryIdsAreRedacted) {
  // Exactly 32 hex digits in both cases. The table shows that 31 digits are left alone, a 33rd
  // digit stays behind the replacement, a match may start inside a longer word, and the upload_
  // prefix is untouched.
  const std::string d32 = "0123456789abcdefABCDEF0123456789";
  struct Case {
    std::string path, want;
  } cases[] = {
      {"/api/v2/galleries/gallery_" + d32 + "/assets", "/api/v2/galleries/gallery_[redacted]/assets"},
      {"/gallery_" + d32.substr(0, 31) + "/x", "/gallery_" + d32.substr(0, 31) + "/x"},
      {"/gallery_" + d32 + "7", "/gallery_[redacted]7"},
      {"/gallery_" + d32 + "gallery_" + d32, "/gallery_[redacted]gallery_[redacted]"},
      {"/ggallery_" + d32, "/ggallery_[redacted]"},
      {"/upload_" + d32, "/upload_" + d32},
  };
  for (const auto& c : cases) EXPECT_EQ(redact_gallery_ids(c.path), c.want) << c.path;
  // Targets go through the same redaction, so an id in a recorded URL is hidden as well as its
  // port and query.
  EXPECT_EQ(diagnostic_target(url("http://127.0.0.1:8787/api/v2/gallery_" + d32 + "/assets?cursor=x")),
            "http://127.0.0.1/api/v2/gallery_[redacted]/assets");
}

TEST(Diagnostics, ReadingBackIsLenientPerRecordStrictPerFile) {
  // Lacks status and error_code and has an unknown key, yet still counts as a valid record.
  const std::string good = R"({"timestamp_ms":1,"method":"GET","target":"https://h/a","elapsed_ms":2,"extra":[1]})";
  struct Case {
    const char* name;
    std::string file;
    // Zero means the old content was discarded as a whole. In the row without a target, even the
    // good record before the bad one is lost, and the file restarts with the new record alone.
    size_t kept;  // records carried on before the new one
  } cases[] = {
      {"missing status and code, extra key", "[" + good + "]", 1},
      {"invalid JSON", "[{", 0},
      {"not an array", R"({"a":1})", 0},
      {"a record without target", "[" + good + R"(,{"timestamp_ms":1,"method":"GET","elapsed_ms":2}])", 0},
      {"a negative time", R"([{"timestamp_ms":-1,"method":"GET","target":"t","elapsed_ms":2}])", 0},
      {"a status beyond 16 bits", R"([{"timestamp_ms":1,"method":"GET","target":"t","elapsed_ms":2,"status":70000}])", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir t;
    fs::path file = t / "upload-diagnostics.json";
    // The unnamed stream is destroyed at the end of this statement, so the content is flushed and
    // closed before the client reads it.
    std::ofstream(file) << c.file;
    auto client = client_at(file);
    record_request_diagnostic(*client, "POST", url("https://h/new"), 201, std::nullopt, 3);
    auto list = parse_diagnostics(test::read_file(file));
    ASSERT_EQ(list.size(), c.kept + 1);
    EXPECT_EQ(list.back().target, "https://h/new");
    if (c.kept) {
      // Fields missing from the old record come back as empty optionals after being read and
      // written again.
      EXPECT_FALSE(list[0].status);
      EXPECT_FALSE(list[0].error_code);
    }
  }
}

// Eight threads write 800 records through one client to one file. Just the last 50 survive, and
// which threads they belong to depends on scheduling.
TEST(Diagnostics, ThreadsLoseNoRecordInTheWindow) {
  test::TempDir t;
  fs::path file = t / "upload-diagnostics.json";
  auto client = client_at(file);
  std::vector<std::thread> threads;
  for (int k = 0; k < 8; ++k)
    threads.emplace_back([&, k] {
      for (int i = 0; i < 100; ++i)
        record_request_diagnostic(*client, "GET", url("https://h/t" + std::to_string(k) + "/" + std::to_string(i)), 200,
                                  std::nullopt, 0);
    });
  for (auto& th : threads) th.join();
  auto list = parse_diagnostics(test::read_file(file));
  EXPECT_EQ(list.size(), 50u);
  // Each thread's own records come in its order.
  std::map<std::string, int> last;
  for (const auto& e : list) {
    auto slash = e.target.rfind('/');
    std::string thread = e.target.substr(0, slash);
    int n = std::stoi(e.target.substr(slash + 1));
    if (last.count(thread)) {
      EXPECT_GT(n, last[thread]);
    }
    last[thread] = n;
  }
}

TEST(Diagnostics, NoLockAcrossARequest) {
  FakeAndClient f(json::parse(R"([{"path":"/api/v2/slow","delayMs":3000},{"path":"/api/v2/fast"}])"));
  std::thread slow([&] {
    (void)send_gallery_request(*f.client, "GET", "slow", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  });
  while (f.fake->requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The loop above has seen the slow request reach the server, so it is in flight here. The fast
  // request and the read after it must finish within the slow one's 3000 ms delay.
  ASSERT_TRUE(send_gallery_request(*f.client, "GET", "fast", std::nullopt, std::nullopt, std::nullopt, std::nullopt));
  auto list = parse_diagnostics(test::read_file(f.diagnostics));
  ASSERT_EQ(list.size(), 1u);  // written while the slow request still waits
  EXPECT_EQ(list[0].target, "http://127.0.0.1/api/v2/fast");
  slow.join();
  // The slow request adds its record on completion, after the fast one's.
  EXPECT_EQ(parse_diagnostics(test::read_file(f.diagnostics)).size(), 2u);
}

TEST(Diagnostics, FailedReplaceKeepsTheOldFileAndTheOutcome) {
  FakeAndClient f(json::parse(R"([{"path":"/api/v2/x","body":"{\"ok\":true}"}])"));
  // A first request without faults creates the file, so there is real content for the failing
  // writes to preserve.
  ASSERT_TRUE(send_gallery_request(*f.client, "GET", "x", std::nullopt, std::nullopt, std::nullopt, std::nullopt));
  std::string before = test::read_file(f.diagnostics);
  // The faults hit different steps of the write: the data, the sync and the final rename. Each is
  // set for one pass of the loop and cleared by the destructor.
  for (const char* fault : {"rename=EIO", "fsync=EIO", "write=ENOSPC"}) {
    SCOPED_TRACE(fault);
    ScopedSeam faults("ZS_FAULTS", fault);
    auto r = send_gallery_request(*f.client, "GET", "x", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(r);
    // The request itself still succeeds: a diagnostics failure must not reach the caller.
    EXPECT_EQ(r->body, json({{"ok", true}}));
    EXPECT_EQ(test::read_file(f.diagnostics), before);
    EXPECT_TRUE(temporaries(f.diagnostics.parent_path()).empty());
  }
}

TEST(Diagnostics, NoPathRecordsNothing) {
  test::TempDir t;
  auto f = fake::FakeGallery::start({}).value();
  f->add_rules(json::parse(R"([{"path":"/api/v2/x"}])"));
  auto client = build_gallery_http_client(parse_gallery_origin(f->origin()).value(), {}).value();
  fs::path cwd = fs::current_path();
  // A write to a relative path would land in the current folder, so the test moves into an empty
  // one where it would show. The old folder is restored before the assertions, as a failed ASSERT
  // returns early and TempDir then deletes its folder.
  fs::current_path(t.path());
  auto r = send_gallery_request(*client, "GET", "x", std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  fs::current_path(cwd);
  ASSERT_TRUE(r);
  EXPECT_TRUE(fs::is_empty(t.path()));
}

}  // namespace
}  // namespace zs
