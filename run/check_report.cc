/*
 * Builds the dry run's console lines from the sort state: for each new packet a heading, its input
 * files and one count per area, then one line per treatment that is on, then a total of packets,
 * kilobytes and messages.
 */
#include "run/check_report.h"

#include <string_view>

#include "support/int_tree.h"
#include "support/text.h"
#include "support/text_tree.h"

namespace mivra {
namespace {

// Joins count and word, e.g. 1 gives "1 message" and 0 or 2 give "0 messages" or "2 messages".
std::string Plural(int64_t n, std::string_view one, std::string_view many) {
  return DecimalText(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace

std::vector<std::string> CheckReport(const SortState& state,
                                     const Treatments& treatments) {
  std::vector<std::string> lines;
  int number = 0;
  Walk(state.outboundTable, [&](int32_t, OutboundPacket* out) {
    lines.push_back("New packet " + DecimalText(++number) + ": " + RouteText(out->header));
    std::string from = "  from:";
    for (size_t i : out->inputs) from += " " + state.inbound[i].fileName;
    lines.push_back(from);
    Walk(out->areas, [&](const std::string& key, AreaBucket* bucket) {
      int64_t n = 0;
      // Counts the area's messages by following the list from head to null, so an empty bucket
      // shows 0.
      for (const MessageNode* m = bucket->head; m != nullptr; m = m->next) ++n;
      lines.push_back("  " + key + ": " + Plural(n, "message", "messages"));
    });
  });

  int64_t bytes = 0;
  // Integer division truncates, so 1500 bytes of bodies show as 1 KBytes.
  for (const InboundPacket& in : state.inbound) bytes += in.bodySize;
  // row.count points to a member of state.treated, so each row reads its own tally.
  for (const TreatmentRow& row : kTreatmentTable) {
    if (!IsOn(row, treatments)) continue;
    lines.push_back(std::string(row.keyword) + " " + std::string(row.wouldDo) + " " +
                    Plural(state.treated.*row.count, row.one, row.many));
  }
  lines.push_back("Would delete " + Plural(static_cast<int64_t>(state.inbound.size()),
                                           "packet", "packets") +
                  " (" + DecimalText(bytes / 1024) + " KBytes) and read " +
                  Plural(state.messageCount, "message", "messages"));
  return lines;
}

}  // namespace mivra
