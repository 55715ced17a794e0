// Reading the link log back, folder history, version words, family walks and
// decisions; the natural order of the folder tree agrees with the photo lists.
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "zs/core/identity.hpp"
#include "zs/core/link_log.hpp"
#include "zs/core/photo_types.hpp"
#include "zs/core/versions.hpp"
#include "zs/win32/folders.hpp"
#include "zs/win32/seams.hpp"

namespace zs {
namespace {

// Owns one temporary directory for its own lifetime, which lets a test hold it as a local and
// shared_root() hold it as a static.
class Tmp {
 public:
  Tmp() {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/zs-core-linklog-XXXXXX";
    if (mkdtemp(tmpl)) dir_ = tmpl;
  }
  ~Tmp() {
    // The error_code overload reports a failed removal without throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  const fs::path& path() const { return dir_; }

 private:
  fs::path dir_;
};

// Replaces earlier content. The stream is a temporary, so the bytes are flushed and the file
// closed before the next statement runs.
void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }
// A file that cannot be opened reads as an empty string.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Copies the views into strings and keeps order and repeats, so the tests can check both.
std::vector<std::string> links_of(const LinkIndex& idx, std::string_view id) {
  std::vector<std::string> out;
  for (std::string_view l : idx.links(id)) out.emplace_back(l);
  return out;
}
// Turns a null location into a marker value, so an unknown identity fails a comparison instead of
// being dereferenced.
LinkLocation location_of(const LinkIndex& idx, std::string_view id) {
  const LinkLocation* loc = idx.location(id);
  return loc ? *loc : LinkLocation{"<none>", "<none>"};
}

// The process-wide log lives in one folder for the whole test run.
const fs::path& shared_root() {
  // Must be declared before ready, whose initializer uses its path. Both are set up on the first
  // call only; the tests that share this log therefore work in subfolders of their own.
  static Tmp root;
  static const bool ready = (init_link_log(root.path() / "data"), true);
  (void)ready;
  return root.path();
}

TEST(LoadLinkLog, AppliesLinesInOrder) {
  Tmp t;
  const fs::path log = t.path() / "log.tsv";
  // The fields are source identity, source path, new identity, new path, action and time. A
  // gallery line has the asset in the third field and "-" in the fourth.
  write(log,
        "A\t/p/a.jpg\tB\t/p/b.jpg\tCopy\t1\n"
        "B\t/p/b.jpg\tB\t/p/b2.jpg\trename\t2\r\n"   // same identity: a new place, label kept
        "C\t/p/c.jpg\tC\t/p/c2.jpg\trename\t3\n"      // unknown identity: created as Original
        "A\t/q/a.jpg\tD\t/q/d.jpg\tExport\n"          // 5 fields count; the old path moves
        "A\t/p/a.jpg\tB\n"                            // too few fields
        "X\t/p/\xff.jpg\tY\t/p/y.jpg\tCopy\t4\n"      // not UTF-8: skipped, reading goes on
        "B\t/p/b2.jpg\tasset_1\t-\tGallery\t5\n"      // leaves B's location alone
        "E\t/p/e.jpg\tasset_1\t-\tGallery\t6\n"       // a later upload replaces the asset
        "A\t/p/a.jpg\tB\t/p/b3.jpg\tCopy\t7\textra\n");
  LinkIndex idx = load_link_log_from(log);
  // B comes from the first line, D from the fourth and B again from the last: repeats are kept.
  // Lines with one identity on both sides and gallery lines add no link.
  EXPECT_EQ(links_of(idx, "A"), (std::vector<std::string>{"B", "D", "B"}));
  EXPECT_EQ(links_of(idx, "B"), (std::vector<std::string>{"A", "A"}));
  EXPECT_TRUE(idx.links("X").empty());
  // The fourth line moved A to /q/a.jpg, and the last line, read in spite of its extra field,
  // moved it back.
  EXPECT_EQ(location_of(idx, "A").path, "/p/a.jpg");
  EXPECT_EQ(location_of(idx, "A").label, "Original");
  // B goes from b.jpg to b2.jpg by the rename and to b3.jpg by the last line; the gallery line in
  // between changes nothing.
  EXPECT_EQ(location_of(idx, "B").path, "/p/b3.jpg");
  EXPECT_EQ(location_of(idx, "B").label, "Copy");
  EXPECT_EQ(location_of(idx, "C").path, "/p/c2.jpg");
  EXPECT_EQ(location_of(idx, "C").label, "Original");
  EXPECT_EQ(location_of(idx, "D").label, "Export");
  // E occurs only in a gallery line, so its place is taken from that line's source path.
  EXPECT_EQ(location_of(idx, "E").path, "/p/e.jpg");
  EXPECT_EQ(idx.gallery_asset("asset_1"), "E");
  EXPECT_EQ(idx.location("Y"), nullptr);
  EXPECT_EQ(idx.location_count(), 5u);  // A B C D E

  // Moving keeps the views valid; a short text is not left in a moved-from buffer.
  LinkIndex moved = std::move(idx);
  EXPECT_EQ(links_of(moved, "B"), (std::vector<std::string>{"A", "A"}));
  EXPECT_EQ(location_of(moved, "E").path, "/p/e.jpg");

  // A missing log gives an empty index, not a failure.
  EXPECT_TRUE(load_link_log_from(t.path() / "missing.tsv").empty());
}

TEST(SessionHistory, MatchesFolderByComponents) {
  Tmp t;
  const fs::path log = t.path() / "log.tsv";
  write(log,
        "A\t/s/a.jpg\tB\t/o/b.jpg\tCopy\t1\n"
        "A\t/s/sub/a.jpg\tB\t/o/b.jpg\tCopy\t2\n"       // a subfolder is another folder
        "A\t/elsewhere/a.jpg\tB\t/s/in.jpg\tMove\t3\n"  // matched by the new path
        "A\t/s/..\tB\t/s/x.jpg\tCopy\t4\n"              // no file name: skipped
        "A\t/s/g.jpg\tasset_x\t-\tGallery\t5\n"
        "A\t/s/a.jpg\tB\t/o/b.jpg\tCopy\n");            // 5 fields: not shown
  // Entries come in reverse file order, 5, 3, 1, joined by line feeds with none at the end. Each
  // has the time, the action and the old file name; the new path follows in full except for a
  // gallery line, which has none.
  const std::string want =
      "5\tGallery \xC2\xB7 g.jpg\n"
      "3\tMove \xC2\xB7 a.jpg \xE2\x86\x92 /s/in.jpg\n"
      "1\tCopy \xC2\xB7 a.jpg \xE2\x86\x92 /o/b.jpg";
  EXPECT_EQ(session_history_lines_from(log, "/s"), want);
  // A trailing slash, a doubled leading slash and a "." component leave the components the same,
  // so these match. Another case or a missing root, as below, does not.
  EXPECT_EQ(session_history_lines_from(log, "/s/"), want);
  EXPECT_EQ(session_history_lines_from(log, "//s/."), want);
  EXPECT_EQ(session_history_lines_from(log, "/S"), "");
  EXPECT_EQ(session_history_lines_from(log, "s"), "");
}

TEST(VersionWords, StripsOneTrailingWord) {
  // The key is lower-cased, É included. A word is stripped only after a separator, so
  // "IMG_0042edited" and "Edited" stay whole; a run of separators goes with it, as in
  // "IMG_0042__web". Only one word goes: "a-web-small" keeps "-web". "-edit" leaves an empty key.
  const std::pair<const char*, const char*> cases[] = {
      {"IMG_0042-Edited", "img_0042"}, {"IMG_0042 edit", "img_0042"},  {"IMG_0042__web", "img_0042"},
      {"IMG_0042edited", "img_0042edited"}, {"Edited", "edited"},     {"print-export", "print"},
      {"-edit", ""},                       {"ÉTÉ_Retouched", "été"},   {"a-web-small", "a-web"},
      {"a_SOCIAL", "a"},                   {"x-edited", "x"},          {"x-edit", "x"},
  };
  for (const auto& [stem, key] : cases) EXPECT_EQ(strip_version_words(stem), key) << stem;
}

TEST(VersionPairToken, SmallerFirstBytewise) {
  // The token is the same for either argument order. Here one key is a prefix of the other, so the
  // shorter comes first.
  EXPECT_EQ(version_pair_token("1-2-3-4", "1-2-3-40"), "1-2-3-4:1-2-3-40");
  EXPECT_EQ(version_pair_token("1-2-3-40", "1-2-3-4"), "1-2-3-4:1-2-3-40");
  // Bytes are compared, not numbers: '1' is below '9', so 10 precedes 9.
  EXPECT_EQ(version_pair_token("9-1-1-1", "10-1-1-1"), "10-1-1-1:9-1-1-1");
}

TEST(CollectLinkFamily, DepthFirstFromTheLastStacked) {
  LinkIndex idx;
  // Both directions of each link are spelled out, so the graph is full of cycles and the walk ends
  // only if it remembers what it has visited.
  const std::pair<const char*, std::vector<const char*>> links[] = {
      {"S", {"A", "B"}}, {"A", {"S", "C"}}, {"B", {"S", "H"}}, {"H", {"B", "D"}}, {"C", {"A"}}, {"D", {"H"}}};
  for (const auto& [from, to] : links)
    for (const char* id : to) idx.add_link(from, id);
  for (const char* id : {"A", "B", "C", "D"}) idx.set_location(id, std::string("/none/") + id, "Copy");
  // H has links but no location: walked through, not listed.
  std::vector<std::string> order;
  for (const auto& v : collect_link_family(idx, "S")) {
    order.push_back(v.path);
    EXPECT_FALSE(v.current);
  }
  // Members are listed when found, not when visited. S finds A and B; B, stacked last, is visited
  // first and leads through H to D; only then is A visited, which finds C.
  EXPECT_EQ(order, (std::vector<std::string>{"/none/A", "/none/B", "/none/D", "/none/C"}));
  EXPECT_TRUE(collect_link_family(idx, "unknown").empty());
}

TEST(AppendLinkLogLine, OneLineFeedAfterTheTime) {
  Tmp t;
  const fs::path log = t.path() / "log.tsv";
  // The trailing line feeds are dropped, then a tab, the time and one line feed are added. A
  // carriage return is not dropped, which the second call shows.
  append_link_log_line(log, "a\tb\n\n\n");
  append_link_log_line(log, "c\r");
  const std::string text = read(log);
  ASSERT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
  EXPECT_TRUE(text.starts_with("a\tb\t"));
  EXPECT_NE(text.find("\nc\r\t"), std::string::npos);
  EXPECT_EQ(text.back(), '\n');
}

TEST(VersionDecision, AcceptFailsWhenTheLineIsNotWritten) {
  const fs::path dir = shared_root() / "decide";
  fs::create_directories(dir);
  write(dir / "a.jpg", "a");
  write(dir / "a-web.jpg", "web");
  auto ia = file_identity_key(dir / "a.jpg"), ib = file_identity_key(dir / "a-web.jpg");
  ASSERT_TRUE(ia && ib);
  const std::string token = version_pair_token(*ia, *ib);
  // Makes the append fail with an I/O error. The environment is read again by reload(), so it has
  // to follow both setenv and unsetenv; without the second reload the fault would last into later
  // tests.
  setenv("ZS_FAULTS", "link_log.append=EIO", 1);
  seams::reload();
  EXPECT_FALSE(record_version_decision(dir / "a.jpg", dir / "a-web.jpg", token, true));
  unsetenv("ZS_FAULTS");
  seams::reload();
  // The same arguments now succeed, so the earlier false came from the failed append and not from
  // the token or the files.
  EXPECT_TRUE(record_version_decision(dir / "a.jpg", dir / "a-web.jpg", token, true));
  auto related = find_related_versions(dir / "a.jpg");
  ASSERT_EQ(related.size(), 1u);
  EXPECT_EQ(related[0].label, "Confirmed");
  EXPECT_TRUE(related[0].current);
}

TEST(VersionDecision, IgnoredFileIsReadEveryCallWithoutCarriageReturns) {
  const fs::path dir = shared_root() / "ignored";
  fs::create_directories(dir);
  write(dir / "b.jpg", "b");
  write(dir / "b_edit.jpg", "edit");
  auto ia = file_identity_key(dir / "b.jpg"), ib = file_identity_key(dir / "b_edit.jpg");
  ASSERT_TRUE(ia && ib);
  // Checked before the token is written: "b_edit" strips to "b", so the file names alone relate
  // the two photos. The empty result below is then due to the ignored line.
  ASSERT_EQ(find_related_versions(dir / "b.jpg").size(), 1u);
  // Writes to the file directly, so the next lookup can notice the pair only by reading the file
  // again. The "\r" must be dropped for the token to match.
  std::ofstream(*link_log_folder() / kIgnoredVersionsFileName, std::ios::app)
      << version_pair_token(*ia, *ib) << "\r\n";
  EXPECT_TRUE(find_related_versions(dir / "b.jpg").empty());
}

TEST(GalleryExportLine, OnlyAssetReferencesAreWritten) {
  const fs::path dir = shared_root() / "gallery";
  fs::create_directories(dir);
  write(dir / "g.jpg", "g");
  const fs::path log = *link_log_path();
  // An accepted reference is "asset_" and exactly 32 hex digits, of either case. The rows vary one
  // property at a time; the last keeps the length of 38 but ends in a tab, the log's field
  // separator.
  const std::string good = "asset_" + std::string(32, 'a');
  struct Row {
    std::string asset;
    bool written;
  } rows[] = {
      {good, true},
      {"asset_" + std::string(16, '0') + std::string(16, 'F'), true},
      {"asset_" + std::string(31, 'a'), false},
      {"asset_" + std::string(33, 'a'), false},
      {"asset_" + std::string(31, 'a') + "g", false},
      {"Asset_" + std::string(32, 'a'), false},
      {std::string(38, 'a'), false},
      {"", false},
      {good.substr(0, 37) + "\t", false},
  };
  for (const auto& r : rows) {
    // The log may not exist yet when this test runs on its own, which counts as size 0.
    const auto before = fs::exists(log) ? read(log).size() : 0;
    record_gallery_export(dir / "g.jpg", r.asset);
    const std::string text = read(log);
    EXPECT_EQ(text.size() > before, r.written) << r.asset;
    // The search starts at the old end of the log, so an earlier line cannot satisfy it.
    if (r.written) EXPECT_NE(text.find("\t" + r.asset + "\t-\tGallery\t", before), std::string::npos) << r.asset;
  }
}

TEST(FolderOrder, AgreesWithPhotoListOrder) {
  // Mixes letter case, leading zeros, an empty name, non-ASCII text and digit runs too long for a
  // 64-bit integer.
  const char* names[] = {"IMG_10.jpg", "IMG_2.jpg", "img_2.jpg", "IMG_2.JPG", "IMG_002.jpg", "IMG_2a.jpg",
                         "IMG-3.jpg",  "IMG_1.jpg", "a7",        "a007",      "a0",          "a00",
                         "IMG1",       "IMG_1",     "IMGA",      "",          "file1a.jpg",  "file1.jpg",
                         "\xC3\xA9t\xC3\xA9", "Zz", "99999999999999999999999", "100000000000000000000000"};
  for (const char* a : names)
    for (const char* b : names) {
      int x = compare_folder_entries(a, b), y = compare_file_names(a, b);
      // Only the sign of a comparison has meaning, so both results are reduced to -1, 0 or 1. The
      // loops cover both orders of each pair and each name against itself.
      EXPECT_EQ((x > 0) - (x < 0), (y > 0) - (y < 0)) << a << " vs " << b;
    }
}

}  // namespace
}  // namespace zs
