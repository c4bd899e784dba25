// Moving the messages of a packet from the copy that was read to the body
// that is written out.
#ifndef MIVRA_SORTING_BODY_POINTERS_H_
#define MIVRA_SORTING_BODY_POINTERS_H_

#include <cstddef>
#include <cstdint>

#include "sorting/packets.h"
#include "sorting/sort_state.h"

namespace mivra {

// The nodes from state.nodeStore[firstNode] on were filed from the `size`
// bytes at `view`; every run of bytes of theirs that lies there is made to
// point at the same offset of `body` instead. This is the one place where
// that happens: whatever a treatment leaves pointing into the view must be
// reachable from those nodes, since the view is reused for the next packet.
void MoveToBody(SortState& state, size_t firstNode, const uint8_t* view,
                const uint8_t* body, size_t size);

}  // namespace mivra

#endif  // MIVRA_SORTING_BODY_POINTERS_H_
