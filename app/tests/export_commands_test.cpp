// The background export commands through the dispatcher: one export at a
// time, the slot emptied only while it holds the batch's own control, events
// through the host's sink, and no runtime worker held by a running batch.
#include <gtest/gtest.h>

#include "call_log.hpp"
#include "test_support.hpp"
#include "zs/app/app_state.hpp"
#include "zs/app/dispatcher.hpp"
#include "zs/win32/seams.hpp"

namespace zs {
namespace {

using test::CallLog;

nlohmann::json request_with(const std::vector<std::string>& paths, const std::string& out) {
  return {{"photoPaths", paths},
          {"destination", {{"custom", {{"path", out}}}}},
          {"format", "jpg"},
          {"quality", 90},
          {"webpLossless", false},
          {"tiffCompression", "none"},
          {"colorSpace", "srgb"},
          {"resizeMode", "original"},
          {"targetWidth", 0},
          {"targetHeight", 0},
          {"allowEnlarging", false},
          {"rawSource", "embeddedJpeg"},
          {"copyExifGps", false},
          {"useSequence", false},
          {"sequencePrefix", ""},
          {"sequenceStart", 1},
          {"automaticDigits", true},
          {"extraLeadingZero", false}};
}

TEST(ExportCommands, OneAtATimeAndTheSlotFreedOnlyForItsOwnControl) {
  test::TempDir t;
  {
    test::ScopedEnv set("ZS_TEST_SET", "export_delay_ms=400,logical_cpus=1");
    seams::reload();
    auto state = new_app_state(std::nullopt, AppStateOptions{.use_data_root = false});
    Runtime rt(1, 2);
    CallLog rec;
    CommandHost host;
    host.runtime = &rt;
    host.state = state.get();
    host.emit = rec.sink();
    // Sources that fail fast; each is held 400 ms before its export.
    std::vector<std::string> paths;
    for (int i = 0; i < 5; ++i) paths.push_back((t / ("none" + std::to_string(i) + ".jpg")).string());
    handle_command(host, rec.call(1, "run_export_batch_cmd", {{"request", request_with(paths, (t / "out").string())}}));
    ASSERT_TRUE(rec.wait([&] { return !rec.events.empty(); }));
    EXPECT_EQ(rec.events_now().front(), "export-progress {\"completed\":0,\"total\":5,\"currentFile\":\"Starting (1 threads)\u2026\","
                             "\"outputFolder\":\"" + (t / "out").string() + "\",\"done\":false,\"cancelled\":false}");
    handle_command(host, rec.call(2, "is_export_running_cmd", nlohmann::json::object()));
    handle_command(host, rec.call(3, "run_export_batch_cmd", {{"request", request_with(paths, (t / "b").string())}}));
    // The one runtime worker is free: another asynchronous command answers while the batch runs.
    handle_command(host, rec.call(4, "check_paths_exist", {{"paths", {t.path().string()}}}));
    ASSERT_TRUE(rec.wait([&] { return rec.got.contains(2) && rec.got.contains(3) && rec.got.contains(4); }));
    EXPECT_EQ(rec.answer(2).text, "true");
    EXPECT_FALSE(rec.answer(3).ok);
    EXPECT_EQ(rec.answer(3).text, "A background export is already running. Cancel it or wait for it to finish.");
    EXPECT_EQ(rec.answer(4).text, "[true]");
    EXPECT_FALSE(rec.answered(1));
    // Another export job took the group meanwhile: the ending batch leaves it there.
    ASSERT_TRUE(abandon_job(state->jobs, JobGroup::export_batch));
    auto other = start_job(state->jobs, JobKind::export_batch);
    ASSERT_TRUE(other);
    ASSERT_TRUE(rec.wait([&] { return rec.got.contains(1); }));
    CommandAnswer first = rec.answer(1);
    ASSERT_TRUE(first.ok) << first.text;
    auto result = nlohmann::json::parse(first.text);
    EXPECT_EQ(result["failedCount"], 5);
    EXPECT_EQ(result["cancelled"], false);
    EXPECT_EQ(running_job(state->jobs, JobGroup::export_batch), other->shared());
    EXPECT_TRUE(rec.events_now().back().starts_with("export-progress {\"completed\":5,\"total\":5,\"currentFile\":\"\","));
    EXPECT_FALSE(fs::exists(t / "b"));

    // Its own job frees the group, also after a worker fault.
    other->release();
    test::ScopedEnv fault("ZS_TEST_SET", "export_fault_name=none1.jpg");
    seams::reload();
    handle_command(host, rec.call(5, "run_export_batch_cmd", {{"request", request_with(paths, (t / "out").string())}}));
    ASSERT_TRUE(rec.wait([&] { return rec.got.contains(5); }));
    CommandAnswer faulted = rec.answer(5);
    EXPECT_FALSE(faulted.ok);
    EXPECT_TRUE(faulted.text.ends_with("panicked with message export fault (test)")) << faulted.text;
    EXPECT_FALSE(state->export_running());
  }
  seams::reload();
}

}  // namespace
}  // namespace zs
