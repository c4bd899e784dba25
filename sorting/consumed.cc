#include "sorting/consumed.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sorting/intake.h"
#include "sorting/writer.h"
#include "support/log.h"

namespace mivra {

namespace {

// The work of one batch, file after file: one worker, so that no two
// threads wait on the lock of one directory.
void DeleteBatch(Platform& platform, DeletionBatch& batch) {
  batch.removed.reserve(batch.files.size());
  for (const FileToRemove& file : batch.files) {
    batch.removed.push_back(RemoveAsRead(platform, batch.dir, file));
  }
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
