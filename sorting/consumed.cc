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

// Unlinks timed before the rest of a batch's are spread over threads.
constexpr size_t kTimedDeletes = 32;
// What those may take, in all, for the rest to stay with the one worker.
constexpr uint32_t kQuickDeletesMs = 2;

// The work of one batch. The moves aside and their checks go file after
// file in one worker, so that no two threads wait on the lock of the
// inbound. The deletes follow in the same worker while they are quick (a
// few microseconds each, as on tmpfs, where threads would only wait on the
// private directory's lock); where each waits on the disk instead (a file
// system mounted with `discard` trims the blocks of every deleted file),
// the rest are spread over the platform's threads, whose waits overlap.
void DeleteBatch(Platform& platform, DeletionBatch& batch) {
  batch.removed.reserve(batch.files.size());
  std::vector<std::pair<size_t, std::string>> asides;  // file index, path
  for (size_t k = 0; k < batch.files.size(); ++k) {
    std::vector<std::string> paths;
    batch.removed.push_back(
        SetAsideAsRead(platform, batch.dir, batch.files[k], paths, AsideBefore::kNone));
    for (std::string& path : paths) asides.emplace_back(k, std::move(path));
  }
  size_t done = 0;
  auto deleteInOrder = [&](size_t upTo) {
    for (; done < upTo; ++done) {
      DeleteAside(platform, asides[done].second, batch.removed[asides[done].first]);
    }
  };
  if (asides.size() <= kTimedDeletes) {
    deleteInOrder(asides.size());
    return;
  }
  const uint32_t start = platform.TickMs();
  deleteInOrder(kTimedDeletes);
  if (platform.TickMs() - start < kQuickDeletesMs) {
    deleteInOrder(asides.size());
    return;
  }
  // The names of one file are deleted by one call, which alone writes its
  // result.
  std::vector<std::vector<std::string>> byFile(batch.files.size());
  for (size_t i = done; i < asides.size(); ++i) byFile[asides[i].first].push_back(asides[i].second);
  platform.RunConcurrently(byFile.size(), [&](size_t k) {
    for (const std::string& path : byFile[k]) DeleteAside(platform, path, batch.removed[k]);
  });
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
