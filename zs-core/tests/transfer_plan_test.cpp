/*
 * Checks the plan for moving photos and the texts that record such a move. A plan takes the
 * selected photos, adds the files that belong to them and gives one line per file with identity,
 * source and destination separated by tabs, the same three fields the journal parser reads back.
 * Planning only looks at the disk, so the tests also confirm that the destination stays empty. The
 * journal is refused as a whole at its first bad line, whereas the receipt reader skips lines it
 * cannot use.
 */
#include "zs/core/transfer_plan.hpp"

#include "lists_fixture.hpp"
#include "zs/core/identity.hpp"

namespace zs {
namespace {

using testing_lists::TempFolder;

// Splits text whose lines each end in a line feed; the last one adds no empty entry, and empty
// text gives none.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    out.push_back(text.substr(pos, nl - pos));
    pos = nl + 1;
  }
  return out;
}

class TransferPlan : public TempFolder {
 protected:
  void SetUp() override {
    // Comes first because the base class prepares the temporary folder in which the others are
    // made.
    TempFolder::SetUp();
    src_ = mkdir("SRC");
    dest_ = mkdir("D");
    // Half of these are decoys for a selection of IMG_1.CR3: the .tif is a photo of its own,
    // img_1.jpg differs in case, IMG_10.CR3 merely starts alike, and .txt is no companion type.
    for (auto n : {"IMG_1.CR3", "IMG_1.JPG", "IMG_1.xmp", "IMG_1.CR3.xmp", "IMG_1.tif", "img_1.jpg", "IMG_10.CR3",
                   "IMG_1.acr", "IMG_1.txt", "IMG_1.tif.xmp"})
      write(fs::path("SRC") / n, n);
  }
  fs::path src_, dest_;
};

TEST_F(TransferPlan, PlansCompanionsInPathOrder) {
  auto plan = plan_photo_transfer({src_ / "IMG_1.CR3"}, dest_);
  ASSERT_TRUE(plan) << plan.error().to_string();
  std::vector<std::string> want;
  // Byte order puts upper case before lower case, so JPG precedes acr. IMG_1.tif.xmp travels along
  // although IMG_1.tif itself stays.
  for (auto n : {"IMG_1.CR3", "IMG_1.CR3.xmp", "IMG_1.JPG", "IMG_1.acr", "IMG_1.tif.xmp", "IMG_1.xmp"}) {
    auto id = file_identity_key(src_ / n);
    ASSERT_TRUE(id);
    want.push_back(*id + "\t" + (src_ / n).string() + "\t" + (dest_ / n).string());
  }
  EXPECT_EQ(lines_of(*plan), want);
  EXPECT_EQ(plan->back(), '\n');

  // Deterministic, and a touched file changes the text.
  EXPECT_EQ(plan_photo_transfer({src_ / "IMG_1.CR3"}, dest_).value_or(""), *plan);
  // The touched file is a companion that was not selected. Its modification time is part of its
  // identity, so the plan text changes with it.
  set_mtime(src_ / "IMG_1.xmp", 1234567890, 1);
  EXPECT_NE(plan_photo_transfer({src_ / "IMG_1.CR3"}, dest_).value_or(""), *plan);
  // Nothing was created anywhere.
  EXPECT_TRUE(names_in(dest_).empty());
}

TEST_F(TransferPlan, OrdersByComponentsNotWholeStrings) {
  write("a-b/X.jpg");
  write("a/b/Y.jpg");
  // As whole strings a-b would come first, because '-' sorts before '/'. By components "a" is
  // compared with "a-b" and the shorter wins. The selection is passed in the opposite order, so
  // the result cannot just echo it.
  auto plan = plan_photo_transfer({dir_ / "a-b/X.jpg", dir_ / "a/b/Y.jpg"}, dest_);
  ASSERT_TRUE(plan) << plan.error().to_string();
  auto lines = lines_of(*plan);
  ASSERT_EQ(lines.size(), 2u);
  // The trailing tab ties the match to the source field, as the destination ends the line.
  EXPECT_NE(lines[0].find("/a/b/Y.jpg\t"), std::string::npos);
  EXPECT_NE(lines[1].find("/a-b/X.jpg\t"), std::string::npos);
}

TEST_F(TransferPlan, Refusals) {
  write("two/IMG_1.JPG");
  fs::path dir_photo = mkdir("F");
  write("F/IMG_1.CR3");
  // A folder named like a companion of the photo beside it: it must be refused, not skipped.
  mkdir("F/IMG_1.jpg");
  symlink(dest_, "Dlink");
  symlink(src_ / "IMG_10.CR3", "SRC2link.CR3");
  fs::path odd = mkdir("O");
  // Tabs and line breaks separate fields and lines in the plan, so a name containing one could not
  // be read back.
  write("O/ta\tb.jpg");
  // The byte 0xff occurs in no valid UTF-8 text.
  write("O/bad\xff.jpg");
  write("O/cr\r.jpg");
  struct Case {
    const char* what;
    std::vector<fs::path> sources;
    fs::path dest;
    std::string message;
  } cases[] = {
      {"relative destination", {src_ / "IMG_1.CR3"}, "D", "Choose an existing destination folder."},
      {"linked destination", {src_ / "IMG_1.CR3"}, dir_ / "Dlink", "Choose an existing destination folder."},
      {"file as destination", {src_ / "IMG_1.CR3"}, src_ / "IMG_1.tif", "Choose an existing destination folder."},
      {"missing destination", {src_ / "IMG_1.CR3"}, dir_ / "nope", "No such file or directory"},
      {"not a photo", {src_ / "IMG_1.txt"}, dest_, "Select photo files."},
      {"relative source", {"SRC/IMG_1.CR3"}, dest_, "Select photo files."},
      {"empty selection", {}, dest_, "Select photos first."},
      {"one name from two folders", {src_ / "IMG_1.JPG", dir_ / "two/IMG_1.JPG"}, dest_,
       "Name already in use: " + (dest_ / "IMG_1.JPG").string()},
      {"a folder beside the photo", {dir_photo / "IMG_1.CR3"}, dest_, "Only regular files are supported."},
      {"a linked source", {dir_ / "SRC2link.CR3"}, dest_, "Only regular files are supported."},
      {"a tab in a name", {odd / "ta\tb.jpg"}, dest_, "Unsupported filename"},
      {"invalid UTF-8 in a name", {odd / "bad\xff.jpg"}, dest_, "Unsupported filename"},
      {"a carriage return in a name", {odd / "cr\r.jpg"}, dest_, "Unsupported filename"},
      {"missing source", {src_ / "IMG_77.CR3"}, dest_, "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto plan = plan_photo_transfer(c.sources, c.dest);
    // Fatal, because the error may be read only when planning failed.
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().to_string(), c.message);
  }
  // An existing destination entry (file, folder or dangling link) is in use.
  for (const char* kind : {"file", "folder", "link"}) {
    SCOPED_TRACE(kind);
    // The JPG is only a companion of the selected CR3, so this also shows that the names of
    // companions are checked.
    fs::path taken = dest_ / "IMG_1.JPG";
    if (std::string_view(kind) == "file") write("D/IMG_1.JPG");
    if (std::string_view(kind) == "folder") mkdir("D/IMG_1.JPG");
    // The link leads nowhere, so a check that follows links would take the name for free.
    if (std::string_view(kind) == "link") fs::create_symlink("nowhere", taken);
    auto plan = plan_photo_transfer({src_ / "IMG_1.CR3"}, dest_);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().to_string(), "Name already in use: " + taken.string());
    // Clears the name for the next kind and for the empty-folder check at the end. Removing a link
    // leaves its target alone.
    fs::remove(taken);
  }
  EXPECT_TRUE(names_in(dest_).empty());
}

TEST_F(TransferPlan, SourceIdentityAndVolumeSerial) {
  auto id = source_identity(src_ / "IMG_1.CR3");
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, file_identity_key(src_ / "IMG_1.CR3").value_or("?"));
  // Five seconds before 1970; such a time gives no usable identity, and the file is refused even
  // though it exists.
  set_mtime(src_ / "IMG_1.JPG", -5, 0);
  auto old = source_identity(src_ / "IMG_1.JPG");
  ASSERT_FALSE(old);
  EXPECT_EQ(old.error().to_string(), "Cannot verify source identity.");
  auto folder = source_identity(src_);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().to_string(), "Only regular files are supported.");

  auto vf = volume_serial_of(src_ / "IMG_1.CR3");
  auto vd = volume_serial_of(dest_);
  ASSERT_TRUE(vf);
  ASSERT_TRUE(vd);
  // Both lie in the same temporary folder, and the serial can be asked of a file as well as of a
  // folder.
  EXPECT_EQ(*vf, *vd);
  EXPECT_FALSE(volume_serial_of(dir_ / "none"));
}

// A line needs exactly three fields, absolute paths and the same file name on both sides, byte for
// byte, so x.jpg to X.jpg is invalid. A trailing tab makes a fourth field and a blank line has
// just one; both count as incomplete.
TEST(MoveJournal, Parse) {
  struct Case {
    const char* what;
    std::string text;
    std::variant<size_t, std::string> want;  // entry count or message
  } cases[] = {
      {"empty", "", size_t{0}},
      {"LF lines", "1-2-3-4\t/a/x.jpg\t/b/x.jpg\n5\t/a/y.jpg\t/b/y.jpg\n", size_t{2}},
      {"CRLF lines", "1\t/a/x.jpg\t/b/x.jpg\r\n5\t/a/y.jpg\t/b/y.jpg\r\n", size_t{2}},
      {"no final line feed", "1\t/a/x.jpg\t/b/x.jpg\n5\t/a/y.jpg\t/b/y.jpg", size_t{2}},
      {"empty identity is not examined", "\t/a/x.jpg\t/b/x.jpg\n", size_t{1}},
      {"blank middle line", "1\t/a/x.jpg\t/b/x.jpg\n\n5\t/a/y.jpg\t/b/y.jpg\n", std::string("Incomplete move journal")},
      {"trailing tab", "1\t/a/x.jpg\t/b/x.jpg\t\n", std::string("Incomplete move journal")},
      {"two fields", "1\t/a/x.jpg\n", std::string("Incomplete move journal")},
      {"relative source", "1\ta/x.jpg\t/b/x.jpg\n", std::string("Invalid journal")},
      {"relative destination", "1\t/a/x.jpg\tb/x.jpg\n", std::string("Invalid journal")},
      {"different names", "1\t/a/x.jpg\t/b/X.jpg\n", std::string("Invalid journal")},
      {"first bad line wins", "1\t/a/x.jpg\t/b/y.jpg\n1\n", std::string("Invalid journal")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = parse_move_journal(c.text);
    if (std::holds_alternative<size_t>(c.want)) {
      ASSERT_TRUE(got) << got.error().to_string();
      EXPECT_EQ(got->size(), std::get<size_t>(c.want));
    } else {
      ASSERT_FALSE(got);
      // The fault lies in the text and not in the file system, hence the general kind.
      EXPECT_EQ(got.error().kind, IoErrorKind::other);
      EXPECT_EQ(got.error().to_string(), std::get<std::string>(c.want));
    }
  }
  auto entries = parse_move_journal("7-8\t/a/x y.jpg\t/b/x y.jpg\r\n");
  ASSERT_TRUE(entries);
  // The space in the name survives, while the carriage return before the line feed is not left on
  // the destination.
  EXPECT_EQ(entries->at(0), (MoveJournalEntry{"7-8", "/a/x y.jpg", "/b/x y.jpg"}));
}

TEST(TransferReceipts, LinesReadBack) {
  EXPECT_EQ(transfer_receipt_line("back", 12, "1-2-3-4"), "back12\t1-2-3-4\n");
  using Map = std::unordered_map<std::string, std::string>;
  // A usable line has exactly one tab. "out2" with nothing after the tab is kept with an empty
  // value, but "out0" alone and "out1" with two tabs are dropped. A repeated key keeps its last
  // value, so appended lines override earlier ones.
  struct Case {
    const char* what;
    std::string text;
    Map want;
  } cases[] = {
      {"empty", "", {}},
      {"LF and CRLF", "out0\ta\r\nout1\tb\n", {{"out0", "a"}, {"out1", "b"}}},
      {"no final line feed", "out0\ta", {{"out0", "a"}}},
      {"a later line wins", "out0\ta\nback0\tc\nout0\tb\n", {{"out0", "b"}, {"back0", "c"}}},
      {"other lines skipped", "out0\n\nout1\tb\tc\nout2\t\n", {{"out2", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(parse_transfer_receipts(c.text), c.want);
  }
}

}  // namespace
}  // namespace zs
