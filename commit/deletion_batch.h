// Inbound packets on their way out: the deletion of the inputs of new
// packets that were named, begun while the run goes on.
#ifndef MIVRA_COMMIT_DELETION_BATCH_H_
#define MIVRA_COMMIT_DELETION_BATCH_H_

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "commit/take_away.h"
#include "platform/platform.h"

namespace mivra {

// The inputs of the packets named by one commit of the run, and what
// became of them. The work fills in the results; nothing else may touch
// the batch until it has been waited for.
struct DeletionBatch {
  std::vector<size_t> inputs;       // indexes into SortState::inbound
  std::vector<FileToRemove> files;  // one for each input, with all its names
  std::string dir;                  // the private directory they go through
  std::vector<RemovalResult> removed;
  std::unique_ptr<BackgroundWork> work;
};

}  // namespace mivra

#endif  // MIVRA_COMMIT_DELETION_BATCH_H_
