/*
 * Tests a registry kept as one JSON document per hive under the configuration folder. Most tests
 * write through reg_set_string or reg_update, read back through reg_get_string or a view, and in
 * places parse the hive file itself to see what was stored. The fixture gives each test its own
 * XDG_CONFIG_HOME, which has to be set before the first registry call. Further tests cover what
 * the parser refuses, two processes writing at once, a write that fails midway, a damaged file,
 * and the counter and log of shell notifications.
 */
#include "zs/win32/registry.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "test_dir.hpp"

namespace zs {
namespace {

// A configuration folder of its own for each test.
class RegistryStore : public ::testing::Test {
 protected:
  void SetUp() override { setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1); }
  void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }
  fs::path hive() const { return dir.path() / "zelnor-select" / "registry" / "HKCU.json"; }
  test::TempDir dir;
};

std::string repeat(std::string_view s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

// A string is readable up to 16,383 UTF-16 units. The emoji takes two units, so 8,191 of them and
// one letter make 16,383 and fit, while 8,192 make 16,384 and do not. Counting bytes or characters
// would give other answers for these cases.
TEST_F(RegistryStore, ReadsOnlyStringsThatFitTheReadBuffer) {
  const std::string emoji = "\xF0\x9F\x98\x80";  // one character, two UTF-16 units
  struct Case {
    const char* what;
    RegValue value;
    std::optional<std::string> read;
  } cases[] = {
      {"empty REG_SZ", {RegType::sz, ""}, ""},
      {"16,383 units", {RegType::sz, repeat("a", 16383)}, repeat("a", 16383)},
      {"16,384 units", {RegType::sz, repeat("a", 16384)}, std::nullopt},
      {"16,382 units of non-BMP characters and one more", {RegType::sz, repeat(emoji, 8191) + "a"},
       repeat(emoji, 8191) + "a"},
      {"non-BMP characters count two units", {RegType::sz, repeat(emoji, 8192)}, std::nullopt},
      {"text ends at its first NUL", {RegType::sz, std::string("ab\0cd", 5)}, "ab"},
      {"REG_EXPAND_SZ", {RegType::expand_sz, "%HOME%"}, std::nullopt},
      {"REG_DWORD", {RegType::dword, "1"}, std::nullopt},
  };
  // Every case is stored without error, including those that read back as nullopt: the length and
  // type rules belong to reading a string, not to writing a value.
  ASSERT_TRUE(reg_update([&](RegEdit& e) -> RegStatus {
    for (const auto& c : cases) ZS_TRY_VOID(e.set_value("Software\\T", c.what, c.value));
    return {};
  }));
  for (const auto& c : cases) EXPECT_EQ(reg_get_string("Software\\T", c.what), c.read) << c.what;
  EXPECT_EQ(reg_get_string("Software\\T", "missing"), std::nullopt);
  EXPECT_EQ(reg_get_string("Software\\Missing", ""), std::nullopt);
}

// The first write fixes the spelling of keys and value names; a later write under another case
// changes the data alone. So the data is "Apartment" from the second call, but the name stays
// "threadingmodel" from the first.
TEST_F(RegistryStore, NamesFoldCaseAndKeepTheFirstWritersCase) {
  ASSERT_TRUE(reg_set_string("Software\\Classes\\.NEF\\InprocServer32", "threadingmodel", "a"));
  ASSERT_TRUE(reg_set_string("software\\CLASSES\\.nef\\inprocserver32", "ThreadingModel", "Apartment"));
  ASSERT_TRUE(reg_set_string("Software\\\xC3\x84rger", "", "x"));  // Ä
  EXPECT_EQ(reg_get_string("SOFTWARE\\classes\\.Nef\\INPROCSERVER32", "THREADINGMODEL"), "Apartment");
  EXPECT_EQ(reg_get_string("Software\\\xC3\xA4RGER"), "x");  // ä
  auto doc = parse_reg_document(test::read_file(hive()));
  ASSERT_TRUE(doc);
  const RegKey* k = reg_find_key(*doc, "Software\\Classes\\.nef\\InprocServer32");
  ASSERT_NE(k, nullptr);
  ASSERT_EQ(k->values.size(), 1u);
  // The map entry holds a pair: first is the name as it was written, second the typed value.
  EXPECT_EQ(k->values.begin()->second.first, "threadingmodel");
  EXPECT_EQ(k->name, "InprocServer32");
  EXPECT_EQ(reg_find_key(*doc, "Software\\Classes\\.nef")->name, ".NEF");
  // .NEF and .nef must end up as one subkey; a second entry here would mean that the two writes
  // had split the key.
  EXPECT_EQ(reg_find_key(*doc, "Software\\Classes")->subkeys.size(), 1u);
}

TEST_F(RegistryStore, KeysWithoutValuesTreeDeleteAndTheLocalMachineHive) {
  ASSERT_TRUE(reg_update([](RegEdit& e) -> RegStatus {
    ZS_TRY_VOID(e.create_key("Software\\A\\UserChoice"));
    ZS_TRY_VOID(e.set_string("Software\\A\\B\\C", "", "deep"));
    ZS_TRY_VOID(e.set_string("Software\\A", "keep", "1"));
    EXPECT_EQ(e.view().get_string("Software\\A\\B\\C"), "deep");  // the edit reads its own changes
    return {};
  }));
  EXPECT_TRUE(reg_view().key_exists("Software\\A\\UserChoice"));
  EXPECT_FALSE(reg_view().key_exists("Software\\A\\Other"));
  // A doubled separator makes an empty component, which names no key when reading and is an error
  // when writing.
  EXPECT_FALSE(reg_view().key_exists("Software\\\\A"));
  EXPECT_EQ(reg_set_string("Software\\\\A", "", "x"), std::unexpected(std::string("RegCreateKeyExW failed for Software\\\\A")));
  ASSERT_TRUE(reg_update([](RegEdit& e) -> RegStatus {
    // The whole subtree goes, C included, but the sibling UserChoice and the values of Software\A
    // itself are left alone. The value written as "keep" is deleted by a name in another case.
    e.delete_tree("Software\\A\\B");
    e.delete_value("Software\\A", "KEEP");
    return {};
  }));
  auto view = reg_view();
  EXPECT_FALSE(view.key_exists("Software\\A\\B\\C"));
  EXPECT_FALSE(view.key_exists("Software\\A\\B"));
  EXPECT_TRUE(view.key_exists("Software\\A\\UserChoice"));
  EXPECT_EQ(view.get_string("Software\\A", "keep"), std::nullopt);

  // The two hives are separate stores: the same path read without a hive argument looks in the
  // current user's hive and finds nothing.
  ASSERT_TRUE(reg_update_hive(RegHive::local_machine, [](RegEdit& e) {
    return e.set_string("Software\\Classes\\.jpg", "", "Machine.Jpeg");
  }));
  view = reg_view();
  EXPECT_EQ(view.get_string("Software\\Classes\\.jpg", "", RegHive::local_machine), "Machine.Jpeg");
  EXPECT_EQ(view.get_string("Software\\Classes\\.jpg"), std::nullopt);
}

TEST_F(RegistryStore, TypedValuesRoundTripThroughTheDocument) {
  RegKey root;
  ASSERT_TRUE(reg_update([](RegEdit& e) -> RegStatus {
    ZS_TRY_VOID(e.set_value("K", "sz", {RegType::sz, "t\xC3\xA9xt"}));
    // The explicit length keeps the embedded and the trailing NUL; built from the bare literal,
    // the string would end after "a".
    ZS_TRY_VOID(e.set_value("K", "multi", {RegType::multi_sz, std::string("a\0bc\0", 5)}));
    // The largest 32-bit and 64-bit values travel as decimal text, so a number type that rounds or
    // has a sign would show up in the comparison below.
    ZS_TRY_VOID(e.set_value("K", "dword", {RegType::dword, "4294967295"}));
    ZS_TRY_VOID(e.set_value("K", "qword", {RegType::qword, "18446744073709551615"}));
    ZS_TRY_VOID(e.set_value("K", "bin", {RegType::binary, std::string("\x00\xff\x10", 3)}));
    return {};
  }));
  auto text = test::read_file(hive());
  auto doc = parse_reg_document(text);
  ASSERT_TRUE(doc);
  // Writing the parsed document again must give the same bytes, so a read and rewrite without
  // changes leaves the file text as it was.
  EXPECT_EQ(reg_document_text(*doc), text);
  const RegKey* k = reg_find_key(*doc, "K");
  ASSERT_NE(k, nullptr);
  EXPECT_EQ(k->values.at("multi").second, (RegValue{RegType::multi_sz, std::string("a\0bc\0", 5)}));
  EXPECT_EQ(k->values.at("bin").second, (RegValue{RegType::binary, std::string("\x00\xff\x10", 3)}));
  EXPECT_EQ(k->values.at("qword").second.data, "18446744073709551615");
}

// Apart from the oversized input, each text departs from the form in one way, such as a missing
// version, an unknown member, or two names that differ only by case. Any one of them makes the
// whole document fail instead of being skipped.
TEST(RegistryDocument, RefusesWhatIsNotTheStoresForm) {
  const char* bad[] = {
      "",
      "{\"version\":1,\"keys\":{\"A\":{}}",                          // cut short
      "[]",
      "{\"keys\":{}}",                                                // no version
      "{\"version\":2}",
      "{\"version\":1,\"other\":{}}",
      "{\"version\":1,\"keys\":{\"A\":{},\"a\":{}}}",                  // one key twice by case
      "{\"version\":1,\"keys\":{\"A\\\\B\":{}}}",                      // a separator in a name
      "{\"version\":1,\"keys\":{\"\":{}}}",
      "{\"version\":1,\"values\":{\"v\":{\"type\":\"REG_SZ\",\"data\":1}}}",
      "{\"version\":1,\"values\":{\"v\":{\"type\":\"REG_DWORD\",\"data\":4294967296}}}",
      "{\"version\":1,\"values\":{\"v\":{\"type\":\"REG_NONE\",\"data\":\"\"}}}",
      "{\"version\":1,\"values\":{\"v\":{\"type\":\"REG_BINARY\",\"data\":\"0g\"}}}",
      "{\"version\":1,\"values\":{\"V\":{\"type\":\"REG_SZ\",\"data\":\"\"},\"v\":{\"type\":\"REG_SZ\",\"data\":\"\"}}}",
  };
  for (const char* b : bad) EXPECT_FALSE(parse_reg_document(b)) << b;
  // The braces balance, so this is well-formed JSON with 600 keys inside one another; the refusal
  // is for its depth.
  std::string deep = "{\"version\":1,\"keys\":{\"k\":" + repeat("{\"keys\":{\"k\":", 599) + "{}" +
                     repeat("}}", 599) + "}}";
  EXPECT_FALSE(parse_reg_document(deep));
  EXPECT_FALSE(parse_reg_document(std::string(kRegDocumentLimit + 1, ' ')));
  // Both "keys" and "values" may be left out; the version alone makes a valid, empty document.
  EXPECT_TRUE(parse_reg_document("{\"version\":1}"));
}

TEST_F(RegistryStore, TwoProcessesUpdatingAtOnceLoseNothing) {
  ASSERT_TRUE(reg_set_string("Software\\Start", "", "1"));  // the folders exist before the race
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    // Each child reports through its exit status, since a failed expectation in the child would
    // not reach the parent's test result. It stops writing at its first failure.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      bool ok = true;
      for (int i = 0; i < 200; ++i)
        ok = ok && reg_set_string("Software\\Race", "p" + std::to_string(p) + "-" + std::to_string(i), "v").has_value();
      // _exit skips destructors and exit handlers, so a child does not delete the temporary folder
      // that the parent and the other child still use.
      _exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto doc = parse_reg_document(test::read_file(hive()));
  ASSERT_TRUE(doc);
  const RegKey* race = reg_find_key(*doc, "Software\\Race");
  ASSERT_NE(race, nullptr);
  // Two processes with 200 names each, p0-0 to p1-199, make 400. An update that read the file
  // before the other's write and saved after it would drop names and lower the count.
  EXPECT_EQ(race->values.size(), 400u);
}

TEST_F(RegistryStore, AFailedWriteStopsTheUpdateWithTheEarlierWritesKept) {
  RegStatus r;
  {
    // The fault hits the third write. K1 and K2 are already stored and stay, K3 gives the error,
    // and ZS_TRY_VOID leaves the callback at once, so K4 and K5 are not tried. An update is
    // therefore not all or nothing.
    test::ScopedFaults faults("registry_write=EIO@3");
    r = reg_update([](RegEdit& e) -> RegStatus {
      for (int i = 1; i <= 5; ++i) ZS_TRY_VOID(e.set_string("Software\\K" + std::to_string(i), "", "v"));
      return {};
    });
  }
  EXPECT_EQ(r, std::unexpected(std::string("RegSetValueExW failed for Software\\K3")));
  auto view = reg_view();
  EXPECT_EQ(view.get_string("Software\\K1"), "v");
  EXPECT_EQ(view.get_string("Software\\K2"), "v");
  EXPECT_FALSE(view.key_exists("Software\\K4"));
  EXPECT_FALSE(view.get_string("Software\\K3"));
}

TEST_F(RegistryStore, ACutShortFileReadsAsEmptyAndIsKeptAsideByTheNextWrite) {
  ASSERT_TRUE(reg_set_string("Software\\A", "", "old"));
  std::string bytes = test::read_file(hive());
  // Half of the document lacks its closing braces and cannot be parsed.
  std::string cut = bytes.substr(0, bytes.size() / 2);
  test::write_file(hive(), cut);
  EXPECT_EQ(reg_get_string("Software\\A"), std::nullopt);
  ASSERT_TRUE(reg_set_string("Software\\B", "", "new"));
  EXPECT_EQ(reg_get_string("Software\\B"), "new");
  // The new write starts from an empty hive, so the old value does not come back. Its bytes
  // survive only in the file set aside, which must match the cut text exactly.
  EXPECT_EQ(reg_get_string("Software\\A"), std::nullopt);
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(hive().parent_path()))
    if (e.path().filename().string().starts_with("HKCU.json.invalid-")) aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(test::read_file(aside[0]), cut);
  for (const auto& e : fs::directory_iterator(hive().parent_path()))
    EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
}

TEST_F(RegistryStore, NotificationsAreCountedAndLogged) {
  fs::path log = dir.path() / "notify.log";
  setenv("ZS_TEST_SET", ("notify_log=" + log.string()).c_str(), 1);
  // The setting takes effect on reload, so the variable has to be set first. Removing it needs a
  // second reload, or later tests would go on using this log path.
  seams::reload();
  // The counter belongs to the process and may already be above zero from other calls, so the test
  // compares the difference and not the total.
  uint64_t before = shell_notify_count();
  shell_notify_assoc_changed();
  shell_notify_assoc_changed();
  unsetenv("ZS_TEST_SET");
  seams::reload();
  EXPECT_EQ(shell_notify_count() - before, 2u);
  EXPECT_EQ(test::read_file(log), "assoc_changed\nassoc_changed\n");
}

}  // namespace
}  // namespace zs
