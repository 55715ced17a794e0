// Asset registration and publishing against the in-process fake gallery: a
// small run end to end, a password counted in characters, a cancel before
// the first batch, and the removal of archives a stopped run left behind.
#include <chrono>

#include <gtest/gtest.h>

#include "gallery_test_util.hpp"
#include "zs/gallery/account_files.hpp"
#include "zs/gallery/api_call.hpp"
#include "zs/gallery/publishing.hpp"
#include "zs/gallery/session.hpp"
#include "zs/gallery/uploads.hpp"

namespace zs {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

TEST(Publishing, PasswordsCountCharactersAndStalePartialsGo) {
  // Counts characters rather than bytes: seven two-byte letters give 7 and one four-byte symbol
  // gives 1.
  EXPECT_EQ(unicode_scalar_count("abcdefgh"), 8u);
  EXPECT_EQ(unicode_scalar_count("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"), 7u);
  EXPECT_EQ(unicode_scalar_count("\xf0\x9f\x93\xb7"), 1u);

  test::TempDir dir;
  // Only names with ".partial-" and a suffix are leftovers here. "Previews.zip.partial" looks
  // similar but must stay, as must the finished archive.
  for (const char* name : {"Previews.partial-0a", "Originals.partial-1b", "Originals.zip", "Previews.zip.partial", "masters"})
    std::ofstream(dir / name) << "x";
  remove_partial_archives(dir.path());
  // A set, because the order of a directory listing is unspecified.
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path())) left.insert(e.path().filename().string());
  EXPECT_EQ(left, (std::set<std::string>{"Originals.zip", "Previews.zip.partial", "masters"}));
  // A folder that does not exist must be tolerated without an exception.
  remove_partial_archives(dir / "missing");
}

// Holds everything that a publishing run takes: a gallery created on the fake, two prepared photos
// with real files, and the state that the run updates. Tests change single fields and then call
// run().
struct Publish : ::testing::Test {
  test::ScopedSeam no_waits{"ZS_TEST_SET", "sleep=record"};
  std::unique_ptr<test::FakeAndClient> f = std::make_unique<test::FakeAndClient>();
  std::shared_ptr<GalleryContext> ctx;
  std::atomic<bool> pause{false}, cancel{false};
  UploadControl control{pause, cancel};
  GalleryUploadProgress progress;
  std::vector<std::string> stages;
  // Notes a stage when it differs from the last one, so repeated progress within a stage leaves a
  // single entry.
  GalleryUploadProgressSink emit = [this](const GalleryUploadProgress& p) {
    if (stages.empty() || stages.back() != p.stage) stages.push_back(p.stage);
  };
  GalleryUploadRequest request;
  PublishTarget target;
  ServerCapabilities caps;
  std::vector<PreparedPhoto> photos;
  SavedPublicationState publication;
  std::optional<std::string> etag;

  void SetUp() override {
    ctx = test::context_on(*f);
    test::sign_in_user(*f, *ctx, "r");
    // The gallery has to exist on the fake before assets can be registered in it. Its id and ETag
    // from this answer are what the run starts with.
    auto made = call_gallery_api(*ctx, "POST", "/galleries", json{{"client_draft_id", "d1"}}, std::nullopt,
                                 std::nullopt, false);
    ASSERT_TRUE(made) << made.error().to_string();
    target.gallery_id = made->body["id"].get<std::string>();
    etag = made->etag;
    target.client_draft_id = "d1";
    target.draft_folder = f->dir / "conn" / "drafts" / "d1";
    // The run puts its archives in this folder; the end-to-end test looks for Originals.zip there.
    fs::create_directories(target.draft_folder);
    publication.clientDraftId = "d1";
    caps.upload_hosts = {"127.0.0.1"};
    request.accessMode = "link";
    request.title = "Shoot";
    for (int i = 1; i <= 2; ++i) photos.push_back(photo(i));
  }
  void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }

  // Builds a photo whose sizes and hashes are taken from the files on disk, so they agree with
  // what gets packed. The contents are short texts, not images, and the pixel sizes are simply
  // stated. The source file doubles as the master.
  PreparedPhoto photo(int i) {
    PreparedPhoto p;
    std::string name = "IMG_" + std::to_string(i) + ".jpg";
    p.client_asset_id = "c" + std::to_string(i);
    p.source_path = f->dir / name;
    // The stream closes with this statement, so the size and hash below see the full content.
    std::ofstream(p.source_path) << "master bytes of photo " << i;
    p.display_filename = p.master_filename = name;
    p.master_path = p.source_path;
    p.master_byte_size = fs::file_size(p.source_path);
    p.master_sha256 = sha256_file(p.master_path).value().sha256;
    p.mime_type = "image/jpeg";
    p.width_px = 30;
    p.height_px = 20;
    p.preview_filename = "IMG_" + std::to_string(i) + ".webp";
    p.preview_path = f->dir / p.preview_filename;
    std::ofstream(p.preview_path) << "preview " << i;
    p.preview_byte_size = fs::file_size(p.preview_path);
    p.preview_sha256 = sha256_file(p.preview_path).value().sha256;
    p.preview_width_px = 25;
    p.preview_height_px = 16;
    return p;
  }
  // Passes the fixture's own state along, so a second run in the same test starts from what the
  // first one left in it.
  std::expected<GalleryUploadResult, GalleryError> run() {
    return register_and_upload_assets(*ctx, request, target, etag, publication, caps, photos, control, progress, emit);
  }
};

TEST_F(Publish, SmallRunEndToEnd) {
  auto r = run();
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(stages, (std::vector<std::string>{"registering", "packing", "uploading_previews", "uploading_originals",
                                              "verifying", "publishing", "done"}));
  EXPECT_EQ(progress.message, "Gallery is live!");
  EXPECT_EQ(r->uploadedCount, 2u);
  EXPECT_EQ(r->assetIdsByPath.size(), 2u);
  EXPECT_TRUE(r->shareUrl.starts_with("https://"));
  EXPECT_TRUE(publication.previewsUploaded && publication.originalsUploaded);
  // The saved stage stays at "publishing" although the progress sink goes on to "done".
  EXPECT_EQ(publication.stage, "publishing");
  EXPECT_EQ(publication.assetIdsByClient.size(), 2u);
  EXPECT_EQ(progress.previewsUploadedBytes, progress.previewsTotalBytes);
  // The byte count is that of the archive, which includes the ZIP structure, not the sum of the
  // photos.
  EXPECT_EQ(progress.originalsUploadedBytes, fs::file_size(target.draft_folder / "Originals.zip"));
}

TEST_F(Publish, PasswordInCharactersAndCancelBeforeTheFirstBatch) {
  request.accessMode = "password";
  // A count in bytes would let this through.
  request.password = "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9";  // 7 characters, 14 bytes
  auto r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "Gallery password must be at least 8 characters.");

  // The password is still too short, so getting the cancel error shows that the cancel is looked
  // at first. The request count shows that nothing was sent.
  cancel = true;
  size_t before = f->fake->requests().size();
  r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, GalleryErrorKind::Cancelled);
  EXPECT_EQ(f->fake->requests().size(), before);

  cancel = false;
  // The password is unchanged here too, so the id is evidently checked before it. An id that could
  // climb out of its path segment ends the run.
  target.gallery_id = "../x";
  r = run();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "security violation: invalid URL: invalid gallery_id path segment");
}

}  // namespace
}  // namespace zs
