// The job groups: each holds at most one running job.
#include "zs/app/jobs.hpp"

#include "zs/win32/seams.hpp"

namespace zs {

// The group decides which jobs exclude each other. Gallery uploads and order drafts share one, so
// either makes the other busy; each other kind has its own.
JobGroup job_group(JobKind kind) {
  switch (kind) {
    case JobKind::export_batch: return JobGroup::export_batch;
    case JobKind::card_import: return JobGroup::card_import;
    case JobKind::transfer: return JobGroup::transfer;
    case JobKind::gallery_upload:
    case JobKind::order_draft: return JobGroup::upload;
    case JobKind::sign_in: return JobGroup::sign_in;
  }
  return JobGroup::export_batch;
}

std::string_view job_kind_name(JobKind kind) {
  switch (kind) {
    case JobKind::export_batch: return "export";
    case JobKind::card_import: return "card-import";
    case JobKind::transfer: return "transfer";
    case JobKind::gallery_upload: return "gallery-upload";
    case JobKind::order_draft: return "order-draft";
    case JobKind::sign_in: return "sign-in";
  }
  return "export";
}

std::string_view job_busy_text(JobGroup group) {
  switch (group) {
    case JobGroup::export_batch: return "A background export is already running. Cancel it or wait for it to finish.";
    case JobGroup::card_import: return "A card import is already running.";
    case JobGroup::transfer: return "Another transfer is running.";
    case JobGroup::upload:
      return "Another Zelnor Dorazer upload is already in progress. Cancel it before starting a new one.";
    case JobGroup::sign_in: return "A gallery sign-in is already waiting for the browser.";
  }
  return "";
}

// Raises the value but never lowers it, so late reports from parallel workers do no harm: 40
// arriving after 55 changes nothing. A failed exchange reloads `cur`, and the loop ends once it
// has reached `value`.
void Job::raise_progress(uint64_t value) {
  uint64_t cur = progress.load();
  while (cur < value && !progress.compare_exchange_weak(cur, value)) {
  }
}

namespace {
// The group's number is the index, so the enum values must stay within 0 to kJobGroupCount - 1.
JobSlot& slot_of(std::array<JobSlot, kJobGroupCount>& slots, JobGroup group) {
  return slots[static_cast<size_t>(group)];
}
const JobSlot& slot_of(const std::array<JobSlot, kJobGroupCount>& slots, JobGroup group) {
  return slots[static_cast<size_t>(group)];
}
}  // namespace

// Frees the slot; a repeated call does nothing. `last` is left alone, so a finished job can still
// be read.
void JobLease::release() {
  if (!job_) return;
  jobs_->with([&](auto& slots) {
    JobSlot& slot = slot_of(slots, job_group(job_->kind));
    // After replace_job or abandon_job the slot may hold a newer job or none, and an old lease
    // must not clear that.
    if (slot.running == job_) slot.running = nullptr;
  });
  job_ = nullptr;
}

// The check and the claim happen in one locked step, so of two simultaneous starts in a group one
// gets the lease and the other JobBusy.
std::expected<JobLease, JobBusy> start_job(Jobs& jobs, JobKind kind) {
  auto job = std::make_shared<Job>(kind);
  bool taken = jobs.with([&](auto& slots) {
    JobSlot& slot = slot_of(slots, job_group(kind));
    if (slot.running) return false;
    slot.running = job;
    slot.last = job;
    return true;
  });
  if (!taken) return std::unexpected(JobBusy{job_group(kind)});
  return JobLease(jobs, std::move(job));
}

// Never refuses: the old job is asked to cancel but not waited for, so its work may overlap with
// the new one for a while.
JobLease replace_job(Jobs& jobs, JobKind kind) {
  auto job = std::make_shared<Job>(kind);
  jobs.with([&](auto& slots) {
    JobSlot& slot = slot_of(slots, job_group(kind));
    if (slot.running) slot.running->cancel_requested = true;
    slot.running = job;
    slot.last = job;
  });
  return JobLease(jobs, std::move(job));
}

bool job_running(const Jobs& jobs, JobGroup group) { return running_job(jobs, group) != nullptr; }

std::shared_ptr<Job> running_job(const Jobs& jobs, JobGroup group) {
  return jobs.read([&](const auto& slots) { return slot_of(slots, group).running; });
}

bool cancel_job(Jobs& jobs, JobGroup group) {
  return jobs.with([&](auto& slots) {
    const auto& job = slot_of(slots, group).running;
    if (job) {
      job->cancel_requested = true;
      // Lifts the pause too, so a paused job can go on and notice the cancel. The slot stays taken
      // until the lease is released.
      job->paused = false;
    }
    return job != nullptr;
  });
}

bool pause_job(Jobs& jobs, JobGroup group, bool paused) {
  return jobs.with([&](auto& slots) {
    const auto& job = slot_of(slots, group).running;
    if (job) job->paused = paused;
    return job != nullptr;
  });
}

// Empties the slot without asking the job to cancel and hands it to the caller, or null if none
// was running. A new job can start at once.
std::shared_ptr<Job> abandon_job(Jobs& jobs, JobGroup group) {
  return jobs.with([&](auto& slots) { return std::exchange(slot_of(slots, group).running, nullptr); });
}

// Works on the last import, running or finished. A stop before any import marks the placeholder,
// and later calls report that stop until a new import replaces it.
uint64_t card_import_progress(Jobs& jobs, bool stop) {
  return jobs.with([&](auto& slots) {
    JobSlot& slot = slot_of(slots, JobGroup::card_import);
    if (!slot.last) slot.last = std::make_shared<Job>(JobKind::card_import);  // none ran yet
    if (stop) slot.last->cancel_requested = true;
    return card_import_value(*slot.last);
  });
}

uint64_t card_import_value(const Job& job) { return job.cancelled() ? kCardStopRequested : job.progress.load(); }

// The slot is freed by a destructor, so it is released when the work returns an error or throws,
// and only after the result has been built.
Decoded<std::string> run_job_work(JobLease& lease, const std::function<Decoded<std::string>(Job&)>& work) {
  struct AtEnd {
    JobLease& lease;
    ~AtEnd() { lease.release(); }
  } at_end{lease};
  seams::named_hit("job", job_kind_name(lease.job().kind));
  return work(lease.job());
}

}  // namespace zs
