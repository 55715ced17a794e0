#pragma once
// Long operations as jobs. A job has a kind, a progress value, a cancel
// request and a pause, and belongs to an exclusive group that runs one job at
// a time; a second start while one runs is refused with the group's text.
// AppState holds the groups (`Jobs`); commands start, cancel and read jobs
// only through these functions. A job reports its progress as events of its
// own (export: "export-progress", card import: "card-import-progress").
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "zs/app/guarded.hpp"
#include "zs/app/json_boundary.hpp"

namespace zs {

enum class JobKind : uint8_t { export_batch, card_import, transfer, gallery_upload, order_draft, sign_in };
enum class JobGroup : uint8_t { export_batch, card_import, transfer, upload, sign_in };
inline constexpr size_t kJobGroupCount = 5;

JobGroup job_group(JobKind kind);
// "export", "card-import", "transfer", "gallery-upload", "order-draft", "sign-in".
std::string_view job_kind_name(JobKind kind);
// What a second job of the group is refused with while one runs.
std::string_view job_busy_text(JobGroup group);

// Progress of a card import: 0-100 while it copies, this once a stop was asked.
inline constexpr uint64_t kCardStopRequested = 101;

// One long operation. `cancel_requested` only goes from false to true.
struct Job {
  explicit Job(JobKind k) : kind(k) {}
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  const JobKind kind;
  std::atomic<uint64_t> progress{0};  // the kind's own unit: percent, photos done
  std::atomic<bool> cancel_requested{false};
  std::atomic<bool> paused{false};

  bool cancelled() const { return cancel_requested.load(); }
  // Raises `progress` to `value` unless it holds more already.
  void raise_progress(uint64_t value);
};

// One group: its running job, and the last one started (kept after it ended).
struct JobSlot {
  std::shared_ptr<Job> running;
  std::shared_ptr<Job> last;
};
using Jobs = Guarded<std::array<JobSlot, kJobGroupCount>>;

// The running job's hold on its group; the group is free again when the lease
// is released or destroyed, and only while the group still holds this job.
class JobLease {
 public:
  JobLease(Jobs& jobs, std::shared_ptr<Job> job) : jobs_(&jobs), job_(std::move(job)) {}
  JobLease(JobLease&& o) noexcept : jobs_(o.jobs_), job_(std::move(o.job_)) {}
  JobLease& operator=(JobLease&&) = delete;
  JobLease(const JobLease&) = delete;
  JobLease& operator=(const JobLease&) = delete;
  ~JobLease() { release(); }
  void release();
  Job& job() const { return *job_; }
  const std::shared_ptr<Job>& shared() const { return job_; }

 private:
  Jobs* jobs_;
  std::shared_ptr<Job> job_;
};

// The group a new job could not take: another job runs there.
struct JobBusy {
  JobGroup group;
  std::string_view text() const { return job_busy_text(group); }
};
// Takes the kind's group for a new job.
std::expected<JobLease, JobBusy> start_job(Jobs& jobs, JobKind kind);
// Takes the kind's group for a new job in place of its running one, which is
// asked to stop (its cancel set under the group's lock) and runs on to its
// own end outside the group: the newest job wins.
JobLease replace_job(Jobs& jobs, JobKind kind);
bool job_running(const Jobs& jobs, JobGroup group);
std::shared_ptr<Job> running_job(const Jobs& jobs, JobGroup group);
// Asks the group's running job to stop and lifts its pause; whether one ran.
bool cancel_job(Jobs& jobs, JobGroup group);
// Pauses or resumes the group's running job; whether one ran.
bool pause_job(Jobs& jobs, JobGroup group, bool paused);
// Takes the running job out of its group, which is free at once; the job
// (none when none ran) runs on to its own end.
std::shared_ptr<Job> abandon_job(Jobs& jobs, JobGroup group);
// `card_progress`: with `stop`, a stop request on the running or last card
// import, kept until the next import starts (also when none ever ran). Then
// its progress: 0-100, kCardStopRequested once a stop was asked.
uint64_t card_import_progress(Jobs& jobs, bool stop);
// The same number for one card-import job.
uint64_t card_import_value(const Job& job);

// Runs the work of a leased job and answers it; the group is free before the
// answer is handed on, however the work ended (an answer, an error or a throw).
// Test builds: ZS_TEST_SET=job_fault_name=KIND throws in the job of that kind
// (job_kind_name), as a worker that dies.
Decoded<std::string> run_job_work(JobLease& lease, const std::function<Decoded<std::string>(Job&)>& work);

}  // namespace zs
