// The registration and archive bodies and the replies read from them.
#include <gtest/gtest.h>

#include "gallery_test_util.hpp"
#include "zs/gallery/registration.hpp"

namespace zs {
namespace {

using nlohmann::json;

// A prepared photo with fixed figures; only the client id, the source path and the capture time
// vary between tests. Nothing is read from disk, so the paths need not exist.
PreparedPhoto photo(std::string client, std::string path, std::optional<int64_t> captured = std::nullopt) {
  PreparedPhoto p;
  p.client_asset_id = std::move(client);
  p.captured_at = captured;
  p.source_path = std::move(path);
  p.display_filename = "IMG_1.CR3";
  p.master_path = "/w/m.jpg";
  p.master_filename = "m.jpg";
  p.master_sha256 = std::string(64, 'a');
  p.master_byte_size = 1234;
  p.mime_type = "image/jpeg";
  p.width_px = 6000;
  p.height_px = 4000;
  p.preview_path = "/w/p.webp";
  p.preview_filename = "p.webp";
  p.preview_sha256 = std::string(64, 'b');
  p.preview_byte_size = 99;
  p.preview_width_px = 2500;
  p.preview_height_px = 1667;
  return p;
}

// Compares the whole text, which works because nlohmann::json keeps object keys sorted. The
// capture time of -5 shows that times before the epoch are passed on unchanged.
TEST(Registration, ItemGoldenWithSortedKeys) {
  std::string want =
      R"({"client_asset_id":"c1","display_filename":"IMG_1.CR3","original":{"byte_size":1234,"captured_at":-5,)"
      R"("filename":"m.jpg","height_px":4000,"mime_type":"image/jpeg","sha256":")" + std::string(64, 'a') +
      R"(","width_px":6000},"preview":{"byte_size":99,"color_profile":"sRGB","height_px":1667,"mime_type":"image/webp",)"
      R"("orientation":1,"sha256":")" + std::string(64, 'b') + R"(","width_px":2500},"profile":"original-webp2500-v1"})";
  EXPECT_EQ(build_asset_registration_item(photo("c1", "/s/1", -5)).dump(), want);
  json no_time = build_asset_registration_item(photo("c1", "/s/1"));
  EXPECT_FALSE(no_time["original"].contains("captured_at"));
  // Without a capture time its key is left out instead of being sent as null, leaving six of the
  // seven.
  EXPECT_EQ(no_time["original"].size(), 6u);
  EXPECT_EQ(asset_registration_batch({photo("a", "/1"), photo("b", "/2")})["items"][1]["client_asset_id"], "b");
}

// Replies are read into one outcome. In the first, "c1" is no duplicate because "true" is a
// string, "c2" lacks an asset id, the empty client id and the 7 are skipped, and the last item
// replaces a1 with a1b.
TEST(Registration, RepliesAccumulate) {
  RegistrationOutcome out;
  read_registration_reply(json::parse(R"({"items":[
      {"client_asset_id":"c1","asset_id":"a1","duplicate":"true"},
      {"client_asset_id":"c2","duplicate":true},
      {"client_asset_id":"","asset_id":"a9","duplicate":true},
      {"client_asset_id":"c3","asset_id":"a3","duplicate":true,"preview_upload_object_id":"u3"},
      7,
      {"client_asset_id":"c1","asset_id":"a1b"}]})"),
                          out);
  // "items" as an object instead of an array adds nothing.
  read_registration_reply(json::parse(R"({"items":{"client_asset_id":"c4","asset_id":"a4"}})"), out);
  // The later reply replaces the asset id of "c3" but leaves its duplicate mark and its upload
  // object in place.
  read_registration_reply(json::parse(R"({"items":[{"client_asset_id":"c3","asset_id":"a3c"}]})"), out);
  EXPECT_EQ(out.assetIdsByClient, (std::map<std::string, std::string>{{"c1", "a1b"}, {"c3", "a3c"}}));
  EXPECT_EQ(out.duplicates, (std::set<std::string>{"c3"}));
  EXPECT_EQ(out.previewUploadObjects, (std::map<std::string, std::string>{{"c3", "u3"}}));

  // The last photo shares "c1" and has a path that is not valid UTF-8; its bad byte becomes U+FFFD
  // in the key. "c2" has no asset id and drops out.
  std::vector<PreparedPhoto> photos = {photo("c1", "/s/1"), photo("c2", "/s/2"), photo("c3", "/s/3"),
                                       photo("c1", "/s/\xff")};
  auto by_path = asset_ids_by_path(photos, out.assetIdsByClient);
  EXPECT_EQ(by_path, (std::map<std::string, std::string>{{"/s/1", "a1b"}, {"/s/3", "a3c"}, {"/s/\xef\xbf\xbd", "a1b"}}));
  // A photo without an asset id gets no archive entry, so two photos give one.
  auto originals = original_zip_entries({photos[0], photos[1]}, out.assetIdsByClient);
  ASSERT_EQ(originals.size(), 1u);
  EXPECT_EQ(originals[0].key, "a1b");
  EXPECT_EQ(originals[0].name, "m.jpg");
  EXPECT_EQ(preview_zip_entries({photos[0]}, out.assetIdsByClient)[0].source, "/w/p.webp");
  EXPECT_TRUE(preview_zip_entries(photos, {}).empty());
}

TEST(Registration, RecommendedCoverAndSmallBodies) {
  std::map<std::string, std::string> by_path = {{"/1", "a1"}, {"/3", "a3"}, {"/5", "a5"}, {"/6", "a6"}, {"/7", "a7"}};
  std::vector<std::string> seven = {"/1", "/2", "/3", "/4", "/5", "/6", "/7"};
  // Paths without an asset, here /2 and /4, are skipped and do not use up one of the five places.
  EXPECT_EQ(pick_recommended_asset_ids(seven, by_path), (std::vector<std::string>{"a1", "a3", "a5", "a6", "a7"}));
  // Repeated paths are kept and do use up places, so the list is full before /7.
  EXPECT_EQ(pick_recommended_asset_ids({"/1", "/1", "/3", "/5", "/6", "/7"}, by_path),
            (std::vector<std::string>{"a1", "a1", "a3", "a5", "a6"}));
  // Neither path is known, so both keys are left out and the body is an empty object.
  EXPECT_EQ(gallery_update_body(std::string("/9"), {"/2"}, by_path).dump(), "{}");
  EXPECT_EQ(gallery_update_body(std::string("/3"), {"/1"}, by_path).dump(),
            R"({"cover_asset_id":"a3","recommended_asset_ids":["a1"]})");
  EXPECT_EQ(access_policy_body(std::string("secret12")).dump(), R"({"mode":"password","password":"secret12"})");
  EXPECT_EQ(access_policy_body(std::nullopt).dump(), R"({"mode":"link"})");
  auto pub = read_publication_reply(json::parse(R"({"publication":{"share_url":"https://x/g","expires_at":5}})"));
  EXPECT_EQ(pub.share_url, "https://x/g");
  // A number is not taken as an expiry, and the share URL beside it is still read.
  EXPECT_FALSE(pub.expires_at);
  EXPECT_FALSE(read_publication_reply(json::parse(R"({"publication":"x"})")).share_url);
}

// The id is taken from the top level and only if it is a string. An empty string is still returned
// as it stands; a nested id, an array or null gives nothing.
TEST(Registration, ArchiveReplies) {
  struct Case {
    const char* reply;
    std::optional<std::string> object;
  };
  const Case cases[] = {
      {R"({"upload_object_id":"uo_1","status":"pending"})", "uo_1"},
      {R"({"upload_object_id":""})", ""},
      {R"({"upload_object_id":7})", std::nullopt},
      {R"({"upload_object_id":null})", std::nullopt},
      {R"({"archive":{"upload_object_id":"uo_2"}})", std::nullopt},
      {R"(["upload_object_id","uo_3"])", std::nullopt},
      {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    // Adds the reply to the failure message, since the comparison alone would not tell which row
    // failed.
    SCOPED_TRACE(c.reply);
    EXPECT_EQ(read_archive_registration_reply(json::parse(c.reply)), c.object);
  }
}

TEST(Registration, ManifestsOfPackedArchives) {
  test::TempDir dir;
  std::ofstream(dir / "m1.jpg") << "first master";
  std::ofstream(dir / "m2.jpg") << "second";
  // An entry holds the asset id, the name inside the archive and the file to read, in that order.
  std::vector<ZipSourceEntry> entries = {{"a1", "IMG_0001.jpg", dir / "m1.jpg"}, {"a2", "B.jpg", dir / "m2.jpg"}};
  auto packed = write_zip_archive(dir / "Originals.zip", entries, nullptr, std::nullopt);
  ASSERT_TRUE(packed);
  json originals = originals_manifest_entries(packed->entries);
  ASSERT_EQ(originals.size(), 2u);
  // The data follows a local header of 30 bytes and the name of 12, so it begins at 42.
  EXPECT_EQ(originals[0]["byte_offset"], 30u + std::string("IMG_0001.jpg").size());
  std::string zip = test::read_file(dir / "Originals.zip");
  // Reading the plain text at the stated offset shows that the files are stored uncompressed,
  // which the offsets rely on.
  EXPECT_EQ(zip.substr(originals[1]["byte_offset"].get<size_t>(), 6), "second");
  EXPECT_EQ(originals[1].dump(), R"({"asset_id":"a2","byte_offset":)" + std::to_string(packed->entries[1].data_offset) +
                                     R"(,"filename":"B.jpg","sha256":")" + packed->entries[1].sha256 + R"("})");
  json previews = previews_manifest_entries(packed->entries);
  // Preview entries carry no offset, unlike those of the originals.
  EXPECT_FALSE(previews[0].contains("byte_offset"));
  json body = archive_registration_body("arch_1", packed->size, packed->sha256, previews);
  // Position 0 means that the body opens with this key, the first in sorted order.
  EXPECT_EQ(body.dump().find(R"({"byte_size":)"), 0u);
  EXPECT_EQ(body["mime_type"], "application/zip");
  EXPECT_EQ(body["entries"].size(), 2u);
}

}  // namespace
}  // namespace zs
