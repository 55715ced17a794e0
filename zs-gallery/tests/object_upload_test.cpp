// Multipart uploads of one storage object against the fake gallery's sessions:
// what is signed and sent, what a resume skips, and how faults end an upload.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "gallery_test_util.hpp"
#include "zs/core/digest.hpp"
#include "zs/gallery/object_upload.hpp"
#include "zs/gallery/session.hpp"
#include "zs/gallery/uploads.hpp"
#include "zs/win32/text.hpp"

namespace zs {
namespace {

using nlohmann::json;
using test::FakeAndClient;
// Typed as uint64_t so that products such as 256 * MiB are worked out in 64 bits. 8 * MiB is
// 8388608, the figure spelled out in the expected bodies and messages below.
constexpr uint64_t MiB = 1 << 20;

int64_t unix_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

std::string header(const nlohmann::ordered_json& r, std::string_view name) {
  for (const auto& h : r["headers"])
    if (text::ascii_lower(h[0].get<std::string>()) == name) return h[1].get<std::string>();
  return {};
}

// Each test gets its own fake server, signed-in context, control flags and progress record. A test
// drives upload() and then reads three things: the returned error, the progress left in record,
// run_total and events, and the fake's logs of requests and stored parts.
struct ObjectUpload : ::testing::Test {
  // Retry waits are recorded instead of slept, and take_recorded_waits() hands them over. A test
  // that needs another setting puts it in the same variable, so it has to repeat sleep=record in
  // its own value.
  test::ScopedSeam no_waits{"ZS_TEST_SET", "sleep=record"};
  std::unique_ptr<FakeAndClient> f;
  std::shared_ptr<GalleryContext> ctx;
  // Atomic because canceller threads and emit callbacks write them while an upload is running.
  // They must stay declared before control, which is built from them.
  std::atomic<bool> pause{false}, cancel{false};
  UploadControl control{pause, cancel};
  GalleryUploadProgress record;
  uint64_t run_total = 0;
  std::vector<uint64_t> events;  // originalsUploadedBytes after each event
  UploadProgressSink sink;

  // SetUp has already started a plain server, so a test calling this again swaps in a new one with
  // its own scenario and empty logs. Files and objects must be made after that call, since both go
  // through f. The events and run_total of an earlier upload are not cleared.
  void start(json scenario = json::object(), std::optional<std::pair<std::filesystem::path, std::filesystem::path>> tls = {}) {
    fake::Options o;
    o.scenario = std::move(scenario);
    o.tls = std::move(tls);
    f = std::make_unique<FakeAndClient>(json::array(), o);
    ctx = test::context_on(*f);
    test::sign_in_user(*f, *ctx, "refresh_user_token");
    // The sink keeps pointers to these members, so the checks after an upload read what the upload
    // itself wrote.
    sink.record = &record;
    sink.run_total = &run_total;
    sink.pause = &pause;
    sink.refresh_paused = true;
    sink.emit = [this](const GalleryUploadProgress& p) { events.push_back(p.originalsUploadedBytes); };
  }
  void SetUp() override { start(); }
  // The environment belongs to the whole process, so a value left here would carry over into the
  // next test.
  void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }

  // The fixed seed gives the same bytes on each run, and random content makes the parts differ
  // from one another, so a part that is swapped, lost or doubled changes the hash of the whole
  // object.
  std::filesystem::path make_file(const std::string& name, uint64_t size, uint32_t seed = 7) {
    std::string bytes(size, '\0');
    std::mt19937 rng(seed);
    for (auto& c : bytes) c = static_cast<char>(rng());
    auto p = f->dir / name;
    // The temporary stream closes at the end of this statement, so the bytes are written out
    // before the path is returned.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  void object(const std::string& id, json spec) { f->fake->add_upload_objects({{id, std::move(spec)}}); }
  // part_size is what the client proposes, but the session's own part size wins: obj_b below
  // passes 8 MiB, its session says 1024, and 40 parts are sent. max_sign caps the parts in one
  // signing request.
  std::expected<void, GalleryError> upload(const std::string& id, const std::filesystem::path& file, uint64_t size,
                                           uint64_t part_size = 8 * MiB, uint64_t max_sign = 16) {
    return upload_storage_object(*ctx, id, file, size, part_size, max_sign, {"127.0.0.1"}, false, control, sink);
  }
  // Matches path_part anywhere in the path and keeps the order of arrival. The log spans the whole
  // test, so a count includes earlier uploads unless the path names one object or session.
  std::vector<nlohmann::ordered_json> requests(std::string_view method, std::string_view path_part) const {
    std::vector<nlohmann::ordered_json> out;
    for (auto& r : f->fake->requests())
      if (r["method"] == method && r["path"].get<std::string>().find(path_part) != std::string::npos) out.push_back(r);
    return out;
  }
  // Reads the log of stored parts, so a PUT refused by a rule is missing here but present in
  // put_requests(). Sorted because parallel senders finish in no fixed order.
  std::vector<uint64_t> put_parts() const {
    std::vector<uint64_t> out;
    json log = f->fake->part_log()["parts"];
    for (auto& p : log) out.push_back(p["part"].get<uint64_t>());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Every part PUT received, ruled answers included.
  std::vector<uint64_t> put_requests() const {
    std::vector<uint64_t> out;
    for (auto& r : requests("PUT", "/storage/")) {
      // The part number is the last path segment, so a path ending in /3 gives 3.
      std::string path = r["path"];
      out.push_back(std::stoull(path.substr(path.rfind('/') + 1)));
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  // Left unsorted: the order of the batches is part of what the tests check.
  std::vector<size_t> sign_sizes() const {
    std::vector<size_t> out;
    for (auto& r : requests("POST", "/parts/sign")) out.push_back(json::parse(r["body"].get<std::string>())["parts"].size());
    return out;
  }
};

// 20 MiB in 8 MiB parts gives 8, 8 and 4 MiB. Three parts fit under the limit of 16 per request,
// so one signing call covers them.
TEST_F(ObjectUpload, SendsThreePartsSignedOnceAndAssembled) {
  auto file = make_file("a.bin", 20 * MiB);
  object("obj_a", {{"byteSize", 20 * MiB}});
  auto r = upload("obj_a", file, 20 * MiB);
  ASSERT_TRUE(r) << r.error().to_string();

  auto signs = requests("POST", "/parts/sign");
  ASSERT_EQ(signs.size(), 1u);
  json body = json::parse(signs[0]["body"].get<std::string>());
  ASSERT_EQ(body["parts"].size(), 3u);
  // Compared as raw text because parsing would hide the key order and the spacing. The loop below
  // works on parsed objects, whose keys come out sorted, so it can check just which keys are
  // there.
  EXPECT_EQ(signs[0]["body"].get<std::string>().find(R"({"parts":[{"byte_size":8388608,"content_md5":")"), 0u);
  for (const auto& p : body["parts"]) {
    std::vector<std::string> keys;
    for (auto& [k, v] : p.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"byte_size", "content_md5", "part_number", "sha256"}));
  }
  EXPECT_EQ(body["parts"][2]["byte_size"], 4 * MiB);

  auto puts = requests("PUT", "/storage/");
  ASSERT_EQ(puts.size(), 3u);
  for (const auto& p : puts) {
    std::vector<std::string> names;
    for (const auto& h : p["headers"]) {
      std::string n = text::ascii_lower(h[0].get<std::string>());
      // Host is part of any HTTP/1.1 request and is left out. The exact list that remains means
      // that an extra header, such as the API's authorization, would fail the test if it were sent
      // to storage.
      if (n != "host") names.push_back(n);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"content-length", "content-md5", "user-agent"})) << p.dump();
  }
  EXPECT_EQ(f->fake->object_state("obj_a")["sha256"], sha256_hex_bytes(test::read_file(file)));
  EXPECT_EQ(requests("POST", "/complete").size(), 1u);
  // One event per part. Each carries the running total, so the last one equals the file size
  // whichever part finishes last.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events.back(), 20 * MiB);
  EXPECT_EQ(run_total, 20 * MiB);
  EXPECT_EQ(record.originalsUploadedBytes, 20 * MiB);
  EXPECT_GT(record.bytesPerSec, 0u);
}

TEST_F(ObjectUpload, PresignedHttpsUrlsOnTheTlsListener) {
  test::TempDir certs;
  ASSERT_TRUE(fake::make_certs(certs.path(), "127.0.0.1"));
  test::ScopedSeam ca{"ZS_TEST_SET", "sleep=record,https_ca_file=" + (certs / "ca.pem").string()};
  start({{"storageTls", true}}, std::pair{certs / "cert.pem", certs / "key.pem"});
  auto file = make_file("t.bin", 20 * MiB);
  object("obj_t", {{"byteSize", 20 * MiB}});
  auto r = upload("obj_t", file, 20 * MiB);
  ASSERT_TRUE(r) << r.error().to_string();
  auto log = f->fake->part_log()["parts"];
  ASSERT_EQ(log.size(), 3u);
  for (const auto& p : log) EXPECT_TRUE(p["tls"].get<bool>());
  EXPECT_EQ(f->fake->object_state("obj_t")["sha256"], sha256_hex_bytes(test::read_file(file)));
}

// A first upload stored parts 1 and 2 and failed on 3; the second one opens
// with the confirmed parts a case gives. `hashes` counts the ranges read to
// check claims and to sign the parts sent: a claim whose byte_size is wrong
// costs no read, so there its part is hashed only once, to be sent.
TEST_F(ObjectUpload, ResumeSendsOnlyWhatTheClaimsDoNotCover) {
  auto file = make_file("r.bin", 20 * MiB);
  std::string bytes = test::read_file(file);
  std::string sha1 = sha256_hex_bytes(bytes.substr(0, 8 * MiB)), sha2 = sha256_hex_bytes(bytes.substr(8 * MiB, 8 * MiB));
  struct Case {
    const char* name;
    json confirmed;
    std::vector<uint64_t> sent;
    size_t events_before_send;
    uint64_t hashes;
  };
  // How the counts arise: in the first case claims 1 and 2 are read, then part 3 for sending, 3 in
  // all. In the second both claims are read, 2 fails, then 2 and 3 are read for sending, 4 in all.
  // In the third claim 1 has no hash to check and claim 2 fails on size, leaving 2 and 3. In the
  // last, 0, 4 and "x" are ignored and the repeated 1 counts once, leaving part 3.
  const Case cases[] = {
      {"upper-case hex", json::array({{{"part_number", 1}, {"sha256", sha1}}, {{"part_number", 2}, {"sha256", text::ascii_upper(sha2)}}}), {3}, 2, 3},
      {"wrong sha256", json::array({{{"part_number", 1}, {"sha256", sha1}}, {{"part_number", 2}, {"sha256", sha1}}}), {2, 3}, 1, 4},
      {"wrong byte_size", json::array({{{"part_number", 1}, {"byte_size", 8 * MiB}}, {{"part_number", 2}, {"byte_size", 5}, {"sha256", sha2}}}), {2, 3}, 1, 2},
      {"out of range and twice", json::array({{{"part_number", 0}}, {{"part_number", 4}}, {{"part_number", 1}}, {{"part_number", 1}}, "x", {{"part_number", 2}}}), {3}, 2, 1},
  };
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string id = "obj_r" + std::to_string(i++);
    object(id, {{"byteSize", 20 * MiB}});
    // The rule answers once, so part 3 goes through in the second run. That a single 400 ends the
    // first run also shows that this status is not retried.
    f->fake->add_rules({{"method", "PUT"}, {"path", "/storage/*/3"}, {"times", 1}, {"status", 400}});
    auto first = upload(id, file, 20 * MiB);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().to_string(), "API error 400 (R2_HTTP_400): Storage upload failed with HTTP 400");
    // Marks where the first run's stored parts end in the log, so that the loop below sees just
    // what the second run sent.
    size_t logged = f->fake->part_log()["parts"].size();
    std::string upload_id = f->fake->part_log()["parts"].back()["uploadId"];
    // Replaces the fake's own answer to the next opening. It names the session that already holds
    // parts 1 and 2, so the finished object can be assembled from both runs.
    f->fake->add_rules({{"method", "POST"}, {"path", "/api/v2/upload-objects/" + id + "/uploads"}, {"times", 1},
                        {"body", {{"status", "uploading"}, {"upload_id", upload_id}, {"part_size_bytes", 8 * MiB},
                                  {"part_count", 3}, {"confirmed_parts", c.confirmed}}}});
    events.clear();
    // The counter keeps running across uploads, so the difference is what matters.
    uint64_t hashed_before = hashed_range_count();
    auto second = upload(id, file, 20 * MiB);
    ASSERT_TRUE(second) << second.error().to_string();
    EXPECT_EQ(hashed_range_count() - hashed_before, c.hashes);
    std::vector<uint64_t> sent;
    auto log = f->fake->part_log()["parts"];
    for (size_t k = logged; k < log.size(); ++k) sent.push_back(log[k]["part"].get<uint64_t>());
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, c.sent);
    EXPECT_EQ(events.size(), c.events_before_send + c.sent.size());
    EXPECT_EQ(f->fake->object_state(id)["sha256"], sha256_hex_bytes(bytes));
  }
}

// With confirmed_parts_included false, the empty list does not mean that nothing is stored. The
// client asks the session itself with one GET and then skips parts 1 and 2.
TEST_F(ObjectUpload, ConfirmedPartsFetchedWhenNotIncluded) {
  auto file = make_file("g.bin", 20 * MiB);
  object("obj_g", {{"byteSize", 20 * MiB}});
  f->fake->add_rules({{"method", "PUT"}, {"path", "/storage/*/3"}, {"times", 1}, {"status", 400}});
  ASSERT_FALSE(upload("obj_g", file, 20 * MiB));
  std::string upload_id = f->fake->part_log()["parts"].back()["uploadId"];
  f->fake->add_rules({{"method", "POST"}, {"path", "/api/v2/upload-objects/obj_g/uploads"}, {"times", 1},
                      {"body", {{"status", "uploading"}, {"upload_id", upload_id}, {"part_size_bytes", 8 * MiB},
                                {"confirmed_parts_included", false}, {"confirmed_parts", json::array()}}}});
  ASSERT_TRUE(upload("obj_g", file, 20 * MiB));
  EXPECT_EQ(requests("GET", "/api/v2/uploads/" + upload_id).size(), 1u);
  EXPECT_EQ(put_requests(), (std::vector<uint64_t>{1, 2, 3, 3}));  // the first run's refused 3, then 3 again
}

// The file does not exist, so success shows that an object already complete is never opened on
// disk. Progress still reports its full 5 MiB in one event.
TEST_F(ObjectUpload, StoredAtOpeningNeedsNoFile) {
  object("obj_c", {{"byteSize", 5 * MiB}, {"status", "complete"}});
  auto r = upload("obj_c", f->dir / "not-there.bin", 5 * MiB);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_TRUE(requests("PUT", "/storage/").empty());
  EXPECT_EQ(events, (std::vector<uint64_t>{5 * MiB}));
}

// Dividing 0 bytes by the part size would give no parts at all, yet one part of 0 bytes is sent
// before completion.
TEST_F(ObjectUpload, EmptyFileIsOneEmptyPart) {
  auto file = make_file("e.bin", 0);
  object("obj_e", {{"byteSize", 0}});
  ASSERT_TRUE(upload("obj_e", file, 0));
  EXPECT_EQ(put_parts(), (std::vector<uint64_t>{1}));
  EXPECT_EQ(f->fake->part_log()["parts"][0]["bytes"], 0);
  EXPECT_EQ(f->fake->object_state("obj_e")["status"], "complete");
}

// 40 KiB in 1 KiB parts makes 40 parts, signed as 16, 16 and 8. Holding each PUT for 20 ms makes
// the sends overlap, so the peak can be measured.
TEST_F(ObjectUpload, BatchesOfSixteenAndFourSendersAtMost) {
  start({{"holdPartPutsMs", 20}});
  auto file = make_file("b.bin", 40 * 1024);
  object("obj_b", {{"byteSize", 40 * 1024}, {"partSizeBytes", 1024}});
  ASSERT_TRUE(upload("obj_b", file, 40 * 1024, 8 * MiB, 16));
  EXPECT_EQ(sign_sizes(), (std::vector<size_t>{16, 16, 8}));
  EXPECT_EQ(put_parts().size(), 40u);
  int most = f->fake->part_log()["maxConcurrentPuts"];
  // The upper bound is the sender limit; the lower one fails if parts were sent one after another.
  EXPECT_LE(most, 4);
  EXPECT_GE(most, 2);
  EXPECT_EQ(f->fake->object_state("obj_b")["sha256"], sha256_hex_bytes(test::read_file(file)));

  auto one = make_file("b1.bin", 3 * 1024);
  object("obj_b1", {{"byteSize", 3 * 1024}, {"partSizeBytes", 1024}});
  // With a limit of 1, three parts need three signing calls. The list still starts with the first
  // upload's 16, 16 and 8, because both uploads share one server log.
  ASSERT_TRUE(upload("obj_b1", one, 3 * 1024, 8 * MiB, 1));
  EXPECT_EQ(sign_sizes(), (std::vector<size_t>{16, 16, 8, 1, 1, 1}));
}

// A 403 gets the refused part signed again by itself, so the second signing call holds one part
// and part 2 is sent twice. The other parts keep their first URLs.
TEST_F(ObjectUpload, ForbiddenPartIsSignedAgainOnce) {
  auto file = make_file("s.bin", 20 * MiB);
  object("obj_s", {{"byteSize", 20 * MiB}});
  f->fake->add_rules({{"method", "PUT"}, {"path", "/storage/*/2"}, {"times", 1}, {"status", 403}});
  ASSERT_TRUE(upload("obj_s", file, 20 * MiB));
  EXPECT_EQ(sign_sizes(), (std::vector<size_t>{3, 1}));
  EXPECT_EQ(json::parse(requests("POST", "/parts/sign")[1]["body"].get<std::string>())["parts"][0]["part_number"], 2);
  EXPECT_EQ(put_requests(), (std::vector<uint64_t>{1, 2, 2, 3}));

  object("obj_s2", {{"byteSize", 20 * MiB}});
  // Without times the rule keeps answering, so the newly signed URL is refused too and the upload
  // ends with that 403.
  f->fake->add_rules({{"method", "PUT"}, {"path", "/storage/*/2"}, {"status", 403}});
  auto r = upload("obj_s2", file, 20 * MiB);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "API error 403 (R2_HTTP_403): Storage upload failed with HTTP 403");
}

TEST(ObjectUploadClock, ResignMargin) {
  // A URL is due for signing with 30 seconds or less to go: 1030 - 1000 = 30 is due, 31 is not. An
  // expiry already past is due, and one that is unknown never is.
  EXPECT_TRUE(resign_due(1030, 1000));
  EXPECT_FALSE(resign_due(1031, 1000));
  EXPECT_TRUE(resign_due(5, 1000));
  EXPECT_FALSE(resign_due(std::nullopt, 1000));
  // Very short times count as a tenth of a second, so 100 bytes in no time give 1000 per second
  // instead of a division by zero. The largest count stays at the maximum rather than wrapping
  // round.
  EXPECT_EQ(upload_rate(100, 0.0), 1000u);
  EXPECT_EQ(upload_rate(100, 2.0), 50u);
  EXPECT_EQ(upload_rate(UINT64_MAX, 0.0), UINT64_MAX);
}

// At 30 seconds each URL is within the margin as soon as it arrives, so each part is signed again
// just before its PUT, once and not in a loop: 3, then 1, 1, 1. At 40 seconds the first batch is
// still good. Each round starts a new server, so the object id can be reused and the signing log
// is empty.
TEST_F(ObjectUpload, ExpiringUrlsAreSignedBeforeUse) {
  for (int64_t secs : {30, 40}) {
    SCOPED_TRACE(secs);
    start({{"signExpirySecs", secs}});
    auto file = make_file("x.bin", 3 * 1024);
    object("obj_x", {{"byteSize", 3 * 1024}, {"partSizeBytes", 1024}});
    ASSERT_TRUE(upload("obj_x", file, 3 * 1024));
    EXPECT_EQ(sign_sizes(), secs == 30 ? (std::vector<size_t>{3, 1, 1, 1}) : (std::vector<size_t>{3}));
    EXPECT_EQ(put_parts(), (std::vector<uint64_t>{1, 2, 3}));
  }
}

TEST_F(ObjectUpload, EtagsComparedWithThePartMd5) {
  auto file = make_file("m.bin", 3 * 1024);
  std::string bytes = test::read_file(file);
  // The range from 1024 to 2048 is part 2, the part whose answer the rule below changes.
  std::string md5_2 = hash_file_range(open_read_shared(file).value(), 1024, 1024).value().md5_hex;
  struct Case {
    const char* etag;  // nullptr: none
    bool ok;
  };
  // Held in a named string because the case keeps a bare pointer into it.
  std::string upper = "\"" + text::ascii_upper(md5_2) + "\"";
  // A different MD5 fails the upload and letter case is ignored. An ETag that is absent, or empty
  // between its quotes, gives nothing to compare and is accepted.
  const Case cases[] = {{"\"0123456789abcdef0123456789abcdef\"", false}, {upper.c_str(), true}, {nullptr, true}, {"\"\"", true}};
  int i = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.etag ? c.etag : "none");
    std::string id = "obj_m" + std::to_string(i++);
    object(id, {{"byteSize", 3 * 1024}, {"partSizeBytes", 1024}});
    // storePart keeps the part although a rule answers the PUT; the accepted cases need all three
    // parts to complete.
    json rule = {{"method", "PUT"}, {"path", "/storage/*/2"}, {"times", 1}, {"storePart", true}};
    if (c.etag) rule["headers"] = {{"ETag", c.etag}};
    f->fake->add_rules(rule);
    auto r = upload(id, file, 3 * 1024);
    if (c.ok) {
      EXPECT_TRUE(r) << r.error().to_string();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().to_string(),
                "R2 ETag MD5 mismatch for part 2 (expected " + md5_2 + ", got 0123456789abcdef0123456789abcdef)");
    }
  }
}

// In the first session size and count agree, as 20971520 / 1024 = 20480, and other tests accept
// parts of 1024 bytes, so it is the number of parts that is refused. The second claims 4 parts
// where 8 MiB parts make 3.
TEST_F(ObjectUpload, UntrustedGeometryIsRefusedBeforeAnyPut) {
  auto file = make_file("q.bin", 20 * MiB);
  object("obj_q1", {{"byteSize", 20 * MiB}, {"partSizeBytes", 1024}});
  auto r = upload("obj_q1", file, 20 * MiB);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Upload session has invalid part geometry (part size 1024, part count 20480).");
  object("obj_q2", {{"byteSize", 20 * MiB}, {"partCount", 4}});
  r = upload("obj_q2", file, 20 * MiB);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Upload session has invalid part geometry (part size 8388608, part count 4).");
  EXPECT_TRUE(requests("PUT", "/storage/").empty());
  EXPECT_TRUE(requests("POST", "/parts/sign").empty());

  // A count of 0 is treated differently: the client goes straight to completion without a PUT. The
  // result is dropped because the requests are what is checked.
  object("obj_q0", {{"byteSize", 20 * MiB}, {"partCount", 0}});
  (void)upload("obj_q0", file, 20 * MiB);
  EXPECT_EQ(requests("POST", "/complete").size(), 1u);
  EXPECT_TRUE(requests("PUT", "/storage/").empty());
}

// Both identifiers become path segments of API URLs, so a slash could lead to another endpoint.
// The object id is checked before the first request. The upload_id comes from the server and can
// be checked only after the opening.
TEST_F(ObjectUpload, RefusedIdentifiers) {
  auto r = upload("bad/id", f->dir / "x", 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, GalleryErrorKind::Security);
  EXPECT_NE(r.error().to_string().find("upload_object_id"), std::string::npos) << r.error().to_string();
  EXPECT_TRUE(f->fake->requests().empty());
  f->fake->add_rules({{"method", "POST"}, {"path", "/api/v2/upload-objects/obj_i/uploads"}, {"body", {{"status", "uploading"}}}, {"times", 1}});
  r = upload("obj_i", f->dir / "x", 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Missing upload_id");
  f->fake->add_rules({{"method", "POST"}, {"path", "/api/v2/upload-objects/obj_i/uploads"}, {"body", {{"upload_id", "../x"}}}, {"times", 1}});
  r = upload("obj_i", f->dir / "x", 1);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().to_string().find("upload_id"), std::string::npos);
}

TEST_F(ObjectUpload, StorageFaultsAndLostSessions) {
  auto file = make_file("f.bin", 3 * 1024);
  object("obj_f", {{"byteSize", 3 * 1024}, {"partSizeBytes", 1024}});
  // Three answers cover all three attempts. The waits between them double, from 2000 to 4000 ms,
  // and no wait follows the last failure.
  f->fake->add_rules({{"method", "PUT"}, {"path", "/storage/*/2"}, {"status", 500}, {"times", 3}});
  (void)take_recorded_waits();
  auto r = upload("obj_f", file, 3 * 1024);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "API error 500 (R2_HTTP_500): Storage upload failed with HTTP 500");
  EXPECT_EQ(take_recorded_waits(), (std::vector<uint64_t>{2000, 4000}));
  // A storage fault leaves the session in place, so its stored parts remain for a later resume.
  EXPECT_TRUE(requests("DELETE", "/uploads/").empty());

  // Completion answered 404: the re-check decides.
  struct Case {
    const char* status;
    bool ok;
  };
  for (const Case& c : {Case{"uploading", false}, Case{"ready", true}, Case{"complete", true}}) {
    SCOPED_TRACE(c.status);
    std::string id = std::string("obj_l_") + c.status, open = "/api/v2/upload-objects/" + id + "/uploads";
    // The two opening rules share a path and answer once each, so they apply in turn: the first
    // opens a session with no parts, which leads straight to completion, and the second answers
    // the re-check after the 404. Ready and complete both count as stored.
    f->fake->add_rules(json::array(
        {{{"method", "POST"}, {"path", open}, {"times", 1},
          {"body", {{"status", "uploading"}, {"upload_id", "upl_lost"}, {"part_count", 0}}}},
         {{"method", "POST"}, {"path", "/api/v2/uploads/upl_lost/complete"}, {"times", 1}, {"status", 404}},
         {{"method", "POST"}, {"path", open}, {"times", 1}, {"body", {{"status", c.status}}}}}));
    auto lost = upload(id, file, 3 * 1024);
    if (c.ok) {
      EXPECT_TRUE(lost) << lost.error().to_string();
    } else {
      ASSERT_FALSE(lost);
      EXPECT_EQ(lost.error().to_string(), "Upload session expired on server before completion. Please retry.");
    }
  }
}

TEST_F(ObjectUpload, CancelDeletesTheSessionOnlyWhenABatchEndsInIt) {
  auto file = make_file("p.bin", 3 * 1024);
  object("obj_p", {{"byteSize", 3 * 1024}, {"partSizeBytes", 1024}});
  // The first part's event raises the cancel. With one part per batch, that batch ends with the
  // cancel set, so the session is deleted and parts 2 and 3 are never sent.
  sink.emit = [this](const GalleryUploadProgress&) { cancel = true; };
  auto r = upload("obj_p", file, 3 * 1024, 8 * MiB, 1);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, GalleryErrorKind::Cancelled);
  auto deletes = requests("DELETE", "/api/v2/uploads/");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0]["body"], "{}");
  EXPECT_EQ(put_parts(), (std::vector<uint64_t>{1}));

  // Every part confirmed: the cancel comes while paused before completion.
  cancel = false;
  // The claims carry no hash or size, so they are accepted as they stand and no batch is run.
  f->fake->add_rules({{"method", "POST"}, {"path", "/api/v2/upload-objects/obj_p2/uploads"}, {"times", 1},
                      {"body", {{"status", "uploading"}, {"upload_id", "upl_p2"}, {"part_size_bytes", 1024},
                                {"confirmed_parts", json::array({{{"part_number", 1}}, {{"part_number", 2}}, {{"part_number", 3}}})}}}});
  // Each claim's event sets pause, which holds the upload before completion until the thread below
  // cancels it.
  sink.emit = [this](const GalleryUploadProgress&) { pause = true; };
  std::thread canceller([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel = true;
  });
  r = upload("obj_p2", file, 3 * 1024);
  // Joined before the assertions because a failing ASSERT returns at once, and destroying a thread
  // that is still joinable ends the process.
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, GalleryErrorKind::Cancelled);
  EXPECT_TRUE(record.paused);
  // Still the one delete from the first upload: this session is kept, and it is not completed
  // either.
  EXPECT_EQ(requests("DELETE", "/api/v2/uploads/").size(), 1u);
  EXPECT_TRUE(requests("POST", "/upl_p2/complete").empty());
}

TEST_F(ObjectUpload, AnswerLimitAndCancelOfAPutInFlight) {
  auto file = make_file("h.bin", 1024);
  {
    test::ScopedSeam limits{"ZS_TEST_SET", "sleep=record,http_answer_secs=1"};
    object("obj_h1", {{"byteSize", 1024}});
    // Each answer comes after 4 seconds against a limit of 1, so all three attempts time out and
    // part 1 is sent three times.
    f->fake->add_rules({{"method", "PUT"}, {"path", "/storage/*"}, {"times", 3}, {"delayMs", 4000}});
    auto r = upload("obj_h1", file, 1024);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().to_string().starts_with("network error: ")) << r.error().to_string();
    EXPECT_EQ(put_requests(), (std::vector<uint64_t>{1, 1, 1}));
  }
  object("obj_h2", {{"byteSize", 1024}});
  // The answer would take 30 seconds, so ending within 5 shows that the cancel breaks off the PUT
  // in flight instead of waiting for it.
  f->fake->add_rules({{"method", "PUT"}, {"path", "/storage/*"}, {"times", 1}, {"delayMs", 30000}});
  std::thread canceller([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancel = true;
  });
  auto started = std::chrono::steady_clock::now();
  auto r = upload("obj_h2", file, 1024);
  canceller.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "operation cancelled by user");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  auto deletes = requests("DELETE", "/api/v2/uploads/");
  // The timed-out upload before this one deleted nothing, so this delete comes from the cancel.
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0]["body"], "{}");
}

TEST_F(ObjectUpload, ReadFailuresEndTheUploadWithIo) {
  auto file = make_file("io.bin", 1024);
  // The first positional read hashes the part, the second sends it.
  for (int nth : {1, 2}) {
    SCOPED_TRACE(nth);
    std::string id = "obj_io" + std::to_string(nth);
    object(id, {{"byteSize", 1024}});
    std::expected<void, GalleryError> r;
    {
      // Scoped to this one upload, with the number after @ choosing which read fails.
      test::ScopedSeam fault{"ZS_FAULTS", "read_exact_at=EIO@" + std::to_string(nth)};
      r = upload(id, file, 1024);
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, GalleryErrorKind::Io) << r.error().to_string();
    // A failed hash stops the upload before signing. A failed second read comes after it, and as
    // the first round signed nothing, the total is then 1.
    EXPECT_EQ(requests("POST", "/parts/sign").size(), nth == 1 ? 0u : 1u);
    EXPECT_TRUE(requests("POST", "/complete").empty());
  }
  EXPECT_TRUE(put_requests().empty());
}

// A 256 MiB part of a sparse file read by the storage at 64 MiB/s: sending
// takes about 4 s, far past the answer limit, which starts after the last byte.
TEST_F(ObjectUpload, SlowStorageIsNoFault) {
  constexpr uint64_t size = 256 * MiB;
  test::ScopedSeam limits{"ZS_TEST_SET", "sleep=record,http_answer_secs=1,http_stall_secs=2"};
  // 256 MiB at 64 MiB/s takes 4 seconds, longer than the 2-second stall limit as well, so that
  // limit must measure time without progress and not the whole send.
  start({{"partReadBytesPerSec", 64 * MiB}});
  auto file = f->dir / "slow.bin";
  {
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    // Writing just the two ends leaves a hole between them, so the file takes little disk space,
    // while a lost start or end would still change the hash.
    ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
    ASSERT_EQ(::pwrite(fd, "tail", 4, size - 4), 4);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
    ::close(fd);
  }
  object("obj_slow", {{"byteSize", size}, {"partSizeBytes", size}});
  auto begun = std::chrono::steady_clock::now();
  auto r = upload("obj_slow", file, size, size);
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_GE(std::chrono::steady_clock::now() - begun, std::chrono::seconds(3));
  // Hashed by range, which avoids loading 256 MiB into a string as read_file would.
  auto want = hash_file_range(open_read_shared(file).value(), 0, size);
  ASSERT_TRUE(want);
  EXPECT_EQ(f->fake->object_state("obj_slow")["sha256"], want->sha256_hex);
  EXPECT_EQ(put_requests(), (std::vector<uint64_t>{1}));
  EXPECT_EQ(events, (std::vector<uint64_t>{size}));
}

// The part is large because a small one could fit into the socket buffers and look sent although
// nobody reads it. At 24 MiB the sender blocks and the stall limit applies.
TEST_F(ObjectUpload, StalledStorageEndsEveryAttempt) {
  constexpr uint64_t size = 24 * MiB;
  test::ScopedSeam limits{"ZS_TEST_SET", "sleep=record,http_stall_secs=1"};
  start({{"stallPartPuts", true}});
  auto file = make_file("stall.bin", size);
  object("obj_stall", {{"byteSize", size}, {"partSizeBytes", size}});
  (void)take_recorded_waits();
  auto started = std::chrono::steady_clock::now();
  auto r = upload("obj_stall", file, size, size);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().to_string().starts_with("network error: the upload stalled")) << r.error().to_string();
  // Three attempts, each left unread until the stall limit ended it.
  EXPECT_EQ(f->fake->part_log()["stalledPuts"], 3);
  // Network failures wait 600 and then 1200 ms, shorter than the 2000 and 4000 ms after an HTTP
  // 500.
  EXPECT_EQ(take_recorded_waits(), (std::vector<uint64_t>{600, 1200}));
  EXPECT_EQ(put_requests().size(), 0u);  // logged only once read: none was
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

}  // namespace
}  // namespace zs
