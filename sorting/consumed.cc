#include "sorting/consumed.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sorting/intake.h"
#include "sorting/run_journal.h"
#include "support/file_identity.h"
#include "support/log.h"
#include "support/remove_file.h"
#include "support/text.h"

namespace mivra {

bool LogRemoval(TLog& log, const std::string& name, const RemovalResult& result) {
  const std::string shown = EscapedName(name);
  bool deleted = true;
  if (result.outcome == RemovalResult::Outcome::kChanged) {
    // Replaced or written to since it was read: what it holds now is in
    // no new packet yet, so it stays for the next run.
    log.WriteLine(shown + kChangedDuringRun, kLevelError);
  } else if (result.outcome == RemovalResult::Outcome::kFailed) {
    LogFailure(log, shown + " can't be deleted", result.status);
    deleted = false;
  }
  if (!result.keptAs.empty()) {
    log.WriteLine(shown + " is kept as " + EscapedName(result.keptAs), kLevelError);
  }
  return deleted;
}

namespace {

// The work of one batch: its files, then the further names of those that
// went, each only if it still is that file.
void DeleteBatch(Platform& platform, DeletionBatch& batch) {
  batch.removed = RemoveFilesAsRead(platform, batch.files);
  for (size_t k = 0; k < batch.files.size(); ++k) {
    if (batch.removed[k].outcome != RemovalResult::Outcome::kDeleted) continue;
    // A second name of the file goes with it, so that the next run does
    // not take the same messages again.
    for (const std::string& other : batch.otherNames[k]) {
      std::optional<FileStat> now = platform.Stat(other);
      if (!now || !IsSameFile(*now, batch.files[k].read)) continue;
      if (Status status = RemoveFile(platform, other); !status.ok() && !NotFound(status)) {
        batch.othersLeft[k].emplace_back(other, status);
      }
    }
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
    batch->files.push_back({in.fileName, in.seen, AsideName(i)});
    batch->otherNames.push_back(in.otherNames);
  }
  if (batch->inputs.empty()) return;
  batch->othersLeft.resize(batch->inputs.size());
  DeletionBatch& work = *batch;
  state.deletions.push_back(std::move(batch));
  work.work = platform.StartBackground([&platform, &work] { DeleteBatch(platform, work); });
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
    if (removed.outcome != RemovalResult::Outcome::kDeleted) continue;
    for (const auto& [other, status] : d.batch->othersLeft[d.k]) {
      LogFailure(log, EscapedName(other) + " can't be deleted", status);
      result.allDeleted = false;
    }
    result.consumedBytes += in.bodySize;
  }
  return result;
}

}  // namespace mivra
