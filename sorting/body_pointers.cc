#include "sorting/body_pointers.h"

#include <functional>

namespace mivra {

void MoveToBody(SortState& state, size_t firstNode, const uint8_t* view,
                const uint8_t* body, size_t size) {
  // Compared as addresses of the whole memory, since a run may lie
  // anywhere (in the view, the body or the rebuilt bytes).
  std::less<const uint8_t*> before;
  auto move = [&](const uint8_t*& p) {
    if (!before(p, view) && before(p, view + size)) p = body + (p - view);
  };
  state.nodeStore.ForEachFrom(firstNode, [&](MessageNode& node) {
    if (node.pieceCount == 0) {
      move(node.data);
      return;
    }
    // The lists of pieces are made in the run's own writable memory.
    auto* pieces = const_cast<ConstBuffer*>(node.pieces);
    for (int32_t i = 0; i < node.pieceCount; ++i) move(pieces[i].data);
  });
}

}  // namespace mivra
