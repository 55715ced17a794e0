// Answer texts: key order, JSON types and number forms of the result records.
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "zs/app/json_boundary.hpp"
#include "zs/core/rename_timing.hpp"

namespace zs {
namespace {

// A failed encoding is recorded as a test failure and then yields "<error>", which matches no
// expected text, so the test goes on without reading a missing value.
template <class T>
std::string answer(const T& v) {
  auto r = encode_command_answer(v);
  EXPECT_TRUE(r.has_value()) << r.error();
  return r.value_or("<error>");
}

TEST(Answers, DefaultSettingsAndAppInfo) {
  // The whole text is compared, so a renamed, added or reordered key fails here. Whole-number
  // widths keep their fraction (265.0), and unset options are written as null instead of being
  // left out.
  EXPECT_EQ(answer(default_settings()),
            R"({"lastBrowseFolder":null,"sidebarWidth":265.0,"thumbnailSize":180.0,)"
            R"("thumbnailFillSquare":true,"photoSortOrder":"name","photoSortDescending":false,)"
            R"("photoZoomMode":"auto","favoriteFolders":[],"welcomeCompleted":false,)"
            R"("copyDestination":null,"copyDestinationsByFolder":{},"suggestFolderStructure":true,)"
            R"("originalsAutoMode":"ask","originalsDeclinedFolders":[],)"
            R"("workflowSuffixes":{"originals":"Originals","selected":"Selected","export":"Export",)"
            R"("social":"Social"},"confirmTrashDelete":true,"confirmPermanentDelete":true,)"
            R"("theme":"dark"})");
  // These values come from the member initializers of AppInfo, so a new version or build number
  // there has to be repeated in this text.
  EXPECT_EQ(answer(AppInfo{}),
            R"({"productName":"Zelnor Select","version":"1.8.5","build":123,"platform":"linux",)"
            R"("protocolScheme":"zsimg"})");
}

TEST(Answers, SettingsValues) {
  AppSettings s = default_settings();
  // Inserted as "b" then "a" on purpose: the expected text lists "a" first, which shows that map
  // entries come out in key order and not in insertion order.
  s.copyDestinationsByFolder["b"] = "/dest/b";
  s.copyDestinationsByFolder["a"] = "/dest/a";
  s.sidebarWidth = 300;
  s.photoSortOrder = SortOrder::dateTaken;
  s.photoZoomMode = ZoomMode::pct200;
  // The C++ literal holds one backslash. The raw string expected below shows two, because JSON
  // escapes it. The text also has no leading slash, yet it must decode again below, since decoding
  // alone does not apply the path rules.
  s.lastBrowseFolder = "C:\\Photos";
  std::string text = answer(s);
  EXPECT_NE(text.find(R"("copyDestinationsByFolder":{"a":"/dest/a","b":"/dest/b"})"),
            std::string::npos) << text;
  EXPECT_NE(text.find(R"("sidebarWidth":300.0)"), std::string::npos);
  EXPECT_NE(text.find(R"("lastBrowseFolder":"C:\\Photos")"), std::string::npos);
  EXPECT_NE(text.find(R"("photoSortOrder":"dateTaken")"), std::string::npos);
  EXPECT_NE(text.find(R"("photoZoomMode":"pct200")"), std::string::npos);
  // The answer reads back as the same settings.
  auto back = decode_app_settings_value(nlohmann::json::parse(text));
  // This must be an ASSERT: the next line dereferences the result, which is only valid after a
  // successful decode.
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, s);
}

TEST(Answers, NumbersAndTexts) {
  struct Case {
    std::string got;
    std::string want;
  };
  // The distance is a float and must print as 0.1. Widened to double first, it would show the
  // digits of the nearest float, 0.10000000149011612.
  SimilarFrameMatch match{7, "/p/a.jpg", 0.1f, "n"};
  // JSON has no NaN or infinity, so both totals are expected as null. The negative zero in xStart
  // must keep its sign and be written as -0.0.
  TimeAxis axis{{{0, 300, -0.0, 1, true}}, std::numeric_limits<double>::quiet_NaN()};
  TimeAxis inf_axis{{}, std::numeric_limits<double>::infinity()};
  // The largest uint64_t lies above the signed 64-bit range and cannot be held exactly by a
  // double, so this case fails if ids pass through either type.
  TimeAxisPhoto id_max{std::numeric_limits<uint64_t>::max(), std::nullopt};
  RecoveryReport report{0, 0, 0, {std::string("a\x1f" "b")}, {}};
  // The time axis cases run the real builder. No times give no segments and a total of 0.0, not
  // null. Times 100 and 100.0000005 fall into one segment with 30 on either side, from 70.0 to
  // 130.0, so the width and the total are 60.0; the tiny difference must not show in the end
  // value.
  const Case cases[] = {
      {answer(match), R"({"fileId":7,"path":"/p/a.jpg","distance":0.1,"note":"n"})"},
      {answer(axis),
       R"({"segments":[{"tStart":0.0,"tEnd":300.0,"xStart":-0.0,"xEnd":1.0,"compressedGap":true}],"totalX":null})"},
      {answer(inf_axis), R"({"segments":[],"totalX":null})"},
      {answer(build_time_axis({})), R"({"segments":[],"totalX":0.0})"},
      {answer(build_time_axis({100, 100.0000005})),
       R"({"segments":[{"tStart":70.0,"tEnd":130.0,"xStart":0.0,"xEnd":60.0,"compressedGap":false}],"totalX":60.0})"},
      {answer(id_max), R"({"fileId":18446744073709551615,"captureEpochMs":null})"},
      {answer(report),
       R"({"recoveredJournals":0,"movedItems":0,"remainingJournals":0,"messages":["a\u001fb"]})"},
      {answer(std::vector<PhotoEntry>{}), "[]"},
      {answer(nullptr), "null"},
  };
  // EXPECT lets the remaining cases run after a mismatch, so one run shows every differing text.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Answers, PhotoDetailsWithNothingKnown) {
  PhotoDetails d;
  d.fileName = "a.cr2";
  d.formatLabel = "CR2";
  d.histogramSource = "none";
  EXPECT_EQ(answer(d),
            R"({"fileName":"a.cr2","formatLabel":"CR2","fileSize":0,"width":0,"height":0,)"
            R"("megapixels":0.0,"bitDepth":null,"colorProfile":null,"histogramSource":"none",)"
            R"("camera":null,"cameraMake":null,"cameraSerial":null,"lens":null,)"
            R"("shutterSpeed":null,"aperture":null,"iso":null,"focalLength":null,)"
            R"("exposureBias":null,"captureDate":null,"captureEpochMs":null,"histogram":null})");
  auto parsed = nlohmann::ordered_json::parse(answer(d));
  // Unknown details stay in the answer as null, so the number of keys does not depend on what is
  // known about the photo. A new field in PhotoDetails changes this count and the text above.
  EXPECT_EQ(parsed.size(), 21u);
  // The channels have two, one and no entries, which shows that each is written at its own length,
  // without padding.
  d.histogram = Histogram{{1, 2}, {0}, {}, 2};
  d.megapixels = 24.2;
  std::string text = answer(d);
  EXPECT_NE(text.find(R"("megapixels":24.2)"), std::string::npos);
  // The second closing brace belongs to the outer record, so this search also proves that the
  // histogram is the last key.
  EXPECT_NE(text.find(R"("histogram":{"r":[1,2],"g":[0],"b":[],"peak":2}})"), std::string::npos);
}

TEST(Answers, Tuples) {
  PhotoEntry e{3, "a.jpg", "/p/a.jpg", false, 10, -5, "1_0_10", 0, false, false};
  // Kept as a separate text because the same record is expected again inside the SinglePhoto pair
  // below.
  const std::string entry =
      R"({"fileId":3,"fileName":"a.jpg","displayPath":"/p/a.jpg","isRaw":false,"sizeBytes":10,)"
      R"("mtimeSecs":-5,"versionKey":"1_0_10","rating":0,"picked":false,"copied":false})";
  EXPECT_EQ(answer(e), entry);
  // Tuples become arrays read by position. A missing FileIdText therefore has to leave a null in
  // its slot; dropping it would move the last text from index 4 to index 3.
  std::vector<RelatedVersion> versions{{"Originals", "/s/Originals/a.cr2", true,
                                        FileIdText{9, "1_2_3"}, "raw"},
                                       {"Export", "/s/Export/a.jpg", false, std::nullopt, "x"}};
  EXPECT_EQ(answer(versions),
            R"([["Originals","/s/Originals/a.cr2",true,[9,"1_2_3"],"raw"],)"
            R"(["Export","/s/Export/a.jpg",false,null,"x"]])");
  std::vector<FolderCover> covers{{"a", "/a", std::nullopt, std::nullopt}, {"b", "/b", FileIdText{1, "v"}, 4}};
  EXPECT_EQ(answer(covers), R"([["a","/a",null,null],["b","/b",[1,"v"],4]])");
  // An empty optional is null as a whole, not an empty array, while a filled one is the
  // two-element array of path and entry.
  EXPECT_EQ(answer(SinglePhoto{}), "null");
  EXPECT_EQ(answer(SinglePhoto{{"/p", e}}), R"(["/p",)" + entry + "]");
  // A name without any matching id keeps its place in the answer, with an empty id list.
  EXPECT_EQ(answer(std::vector<ResolvedName>{{"a.jpg", {1, 2}}, {"b", {}}}),
            R"([["a.jpg",[1,2]],["b",[]]])");
  // The path pairs stay arrays even when they are nested in a record that is written as an object.
  EXPECT_EQ(answer(MoveToOriginalsResult{"/s/Originals", 1, {{"/s/a", "/s/Originals/a"}}}),
            R"({"originalsFolder":"/s/Originals","movedCount":1,"mappings":[["/s/a","/s/Originals/a"]]})");
}

TEST(Answers, OtherRecordsKeepTheirKeyOrder) {
  struct Case {
    std::string got;
    std::string want;
  };
  GalleryAccountStatus status;
  // Capabilities hold free-form JSON. nlohmann::json sorts object keys, so "b" before "a" here
  // comes out as "a" before "b", whereas the members of the record around it keep their declared
  // order.
  status.capabilities = nlohmann::json::parse(R"({"b":1,"a":[true]})");
  // Records are filled by position, so reordering members of the same type in a struct swaps
  // values here without a compile error; the distinct sample values make that visible. Empty lists
  // are expected as [], the empty assetIdsByPath map as {}, and unset optionals as null.
  const Case cases[] = {
      {answer(LaunchTarget{}), R"({"path":null,"openSinglePhoto":false})"},
      {answer(CopyOriginalResult{1, "exists", "/c/a.jpg", std::nullopt}),
       R"({"fileId":1,"status":"exists","targetPath":"/c/a.jpg","error":null})"},
      {answer(PasteItemResult{"/a", std::nullopt, true, "e"}),
       R"({"source":"/a","target":null,"moved":true,"error":"e"})"},
      {answer(ClipboardPasteResult{1, 0, true, {"/g/a.jpg"}, {{"/t/a.jpg", "/g/a.jpg", true, std::nullopt}}}),
       R"({"succeeded":1,"failed":0,"wasMove":true,"newPaths":["/g/a.jpg"],"items":[{"source":"/t/a.jpg","target":"/g/a.jpg","moved":true,"error":null}]})"},
      {answer(FolderRenamePlan{"/a", "/b", {{"a", "b", "/a", "/b"}}}),
       R"({"parentCurrentPath":"/a","parentNewPath":"/b","items":[{"currentName":"a","newName":"b","currentPath":"/a","newPath":"/b"}]})"},
      {answer(OperationJournal{"folder_rename", "prepared", 5, "/r", {{"/f", "/t", "/o"}}, std::nullopt}),
       R"({"operation":"folder_rename","state":"prepared","createdEpochSecs":5,"rootFolder":"/r","moves":[{"from":"/f","temp":"/t","to":"/o"}],"sourceFile":null})"},
      {answer(FolderEntry{"x", "/x", "folder", true}),
       R"({"name":"x","path":"/x","kind":"folder","hasChildren":true})"},
      {answer(RenamePhotoInput{"/p/a.jpg", "c1", "Cam", std::nullopt, 7, std::nullopt}),
       R"({"path":"/p/a.jpg","cameraId":"c1","cameraLabel":"Cam","captureEpochMs":null,"mtimeSecs":7,"offsetTime":null})"},
      {answer(RenamePreview{"No photos", {}, 0, 0}),
       R"({"error":"No photos","items":[],"totalFilesToMove":0,"changedCount":0})"},
      {answer(TransferStatus{}),
       R"({"requestId":"","state":"","added":0,"existing":0,"failed":0,"error":null,"fileErrors":[],"skippedMissing":0,"pluginInstalled":false,"pluginLoaded":false,"lightroomRunning":false,"needsRestart":false})"},
      {answer(LightroomStatus{}),
       R"({"lightroomInstalled":false,"lightroomExePath":null,"lightroomRunning":false,"pluginInstalled":false,"pluginLoaded":false,"pluginPath":null,"pendingRequestId":null})"},
      {answer(PrintItem{1, "a", "v", 2, 3, true}),
       R"({"fileId":1,"fileName":"a","versionKey":"v","width":2,"height":3,"isRaw":true})"},
      {answer(GalleryUploadResult{}),
       R"({"galleryId":"","clientDraftId":"","shareUrl":"","expiresAt":null,"accessMode":"","password":null,"uploadedCount":0,"skippedDuplicates":0,"appended":false,"assetIdsByPath":{},"etag":null})"},
      {answer(FramedCatalogEntry{"30x40", "t", "tk", "3:4", 40, 30, 2.5f, 5, 100, -1}),
       R"({"sizeKey":"30x40","tier":"t","tierKey":"tk","ratio":"3:4","outerLongCm":40,"outerShortCm":30,"matCm":2.5,"paperBorderMm":5,"defaultBaseEur":100,"defaultRetailEur":-1})"},
      {answer(OrderDraftResult{"d", 2, {"u", "c", "x"}}),
       R"({"draftId":"d","photoCount":2,"portalTicket":{"url":"u","code":"c","destination":"x"}})"},
      {answer(status),
       R"({"signedIn":false,"isDeviceSession":false,"isPartner":false,"userId":null,"displayName":"","email":null,"accountKind":"","partnerApplicationStatus":null,"salesEnabled":false,"payoutsReady":false,"termsAccepted":false,"requiredTermsVersion":"","termsUrl":"","privacyUrl":"","applyUrl":"","defaultMarkupBp":0,"directSalesOpportunity":null,"capabilities":{"a":[true],"b":1},"rawProfile":null})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

}  // namespace
}  // namespace zs
