#include "sorting/consumed.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sorting/intake.h"
#include "support/log.h"

namespace mivra {

namespace {

// Unlinks timed before the rest of a batch is shared out: a few, for on a
// disk that trims they are a millisecond the run waits for.
constexpr size_t kTimedDeletes = 8;
// What those may take, in all, for the deletes to count as quick (some
// 60 microseconds each).
constexpr uint64_t kQuickDeletesUs = 500;
// Threads that share the rest where deletes are quick. More would only
// wait: on Linux every move between two directories holds one lock of the
// whole file system, and moves and deletes that of the private directory.
constexpr size_t kQuickThreads = 3;

// The work of one batch. Each file is moved aside, checked there and
// deleted at once, so that its unlink overlaps the moves of the others.
// The first ones go file after file in one worker, with a clock on their
// unlinks: where they are quick (a few microseconds each, as on tmpfs),
// the rest is shared by a few threads, which keep the system busy while
// one of them waits on a directory's lock; where each waits on the disk
// instead (a file system mounted with `discard` trims the blocks of every
// deleted file), by as many as the platform sees fit, whose waits overlap.
void DeleteBatch(Platform& platform, DeletionBatch& batch) {
  const size_t count = batch.files.size();
  // One element for each file, written by the one call that takes it away.
  batch.removed.resize(count);
  auto setAside = [&](size_t k, std::vector<std::string>& paths) {
    batch.removed[k] =
        SetAsideAsRead(platform, batch.dir, batch.files[k], paths, AsideBefore::kNone);
  };
  std::vector<std::pair<size_t, std::string>> timed;  // file index, aside path
  size_t next = 0;
  for (; next < count && timed.size() < kTimedDeletes; ++next) {
    std::vector<std::string> paths;
    setAside(next, paths);
    for (std::string& path : paths) timed.emplace_back(next, std::move(path));
  }
  auto deleteFirst = [&] {
    for (const auto& [k, path] : timed) DeleteAside(platform, path, batch.removed[k]);
  };
  if (next == count) {  // all of them: nothing left to share out
    deleteFirst();
    return;
  }
  const uint64_t start = platform.TickUs();
  deleteFirst();
  const bool quick = platform.TickUs() - start < kQuickDeletesUs;
  // The names of one file are moved and deleted by one call, which alone
  // writes its result.
  platform.RunConcurrently(
      count - next,
      [&](size_t i) {
        std::vector<std::string> paths;
        setAside(next + i, paths);
        for (const std::string& path : paths) DeleteAside(platform, path, batch.removed[next + i]);
      },
      quick ? kQuickThreads : 0);
}

}  // namespace

void BeginDeletingConsumed(Platform& platform, SortState& state) {
  auto batch = std::make_unique<DeletionBatch>();
  for (size_t i = 0; i < state.inbound.size(); ++i) {
    InboundPacket& in = state.inbound[i];
    if (in.deletionBegun || !in.outbound->written) continue;
    in.body.reset();
    in.deletionBegun = true;
    batch->inputs.push_back(i);
    batch->files.push_back({NamesOf(in), in.seen});
  }
  if (batch->inputs.empty()) return;
  batch->dir = PrivateDirOf(platform, state).name();
  DeletionBatch& work = *batch;
  state.deletions.push_back(std::move(batch));
  work.work = platform.StartBackground([&platform, &work] { DeleteBatch(platform, work); });
}

bool AnyLeftAside(const SortState& state) {
  for (const std::unique_ptr<DeletionBatch>& batch : state.deletions) {
    for (const RemovalResult& removed : batch->removed) {
      if (removed.stillAside) return true;
    }
  }
  return false;
}

void WaitForDeletions(SortState& state) {
  for (const std::unique_ptr<DeletionBatch>& batch : state.deletions) {
    if (batch->work) batch->work->Wait();
  }
}

Deletion DeleteConsumed(Platform& platform, TLog& log, SortState& state) {
  for (InboundPacket& in : state.inbound) in.body.reset();
  BeginDeletingConsumed(platform, state);
  WaitForDeletions(state);
  // Logged in intake order, whenever each was deleted.
  struct Done {
    size_t input;
    const DeletionBatch* batch;
    size_t k;
  };
  std::vector<Done> done;
  for (const std::unique_ptr<DeletionBatch>& batch : state.deletions) {
    for (size_t k = 0; k < batch->inputs.size(); ++k) done.push_back({batch->inputs[k], batch.get(), k});
  }
  std::sort(done.begin(), done.end(), [](const Done& a, const Done& b) { return a.input < b.input; });
  Deletion result;
  for (const Done& d : done) {
    const InboundPacket& in = state.inbound[d.input];
    const RemovalResult& removed = d.batch->removed[d.k];
    if (!LogRemoval(log, in.fileName, removed)) result.allDeleted = false;
    if (removed.stillAside) result.recordStays = true;
    if (removed.outcome != RemovalResult::Outcome::kDeleted) continue;
    result.consumedBytes += in.bodySize;
  }
  return result;
}

}  // namespace mivra
