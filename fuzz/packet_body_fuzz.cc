// The check of a packet body and the message walk with its grouping, on any
// bytes a remote system may send after a packet header.
//
// The check must agree with a plain walk written out here (the same damage
// offset, the same messages, the same first overlong message); a body that passes goes through the run's
// plain pass, which must file every message exactly once, in the bucket of
// its area, in body order, and point at exactly the message's bytes.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "sorting/message_pass.h"
#include "sorting/message_walk.h"
#include "support/text.h"

namespace mivra {
namespace {

struct Span {
  size_t start;
  size_t end;  // one past the text's zero byte
};

// The walk as the packet format describes it, byte by byte. `overlong`: the
// first message with a name longer than 35 bytes or a subject longer than 71.
int64_t ReferenceScan(const uint8_t* b, size_t n, std::vector<Span>& out,
                      int64_t& overlong) {
  overlong = -1;
  size_t p = 0;
  for (;;) {
    if (n - p < 2) return static_cast<int64_t>(p);
    if (b[p] == 0 && b[p + 1] == 0) return -1;
    if (b[p] != 2 || b[p + 1] != 0) return static_cast<int64_t>(p);
    if (n - p < fuzz::kFixed) return static_cast<int64_t>(p);
    size_t q = p + fuzz::kFixed;
    bool tooLong = false;
    for (int field = 0; field < 4; ++field) {
      size_t from = q;
      while (q < n && b[q] != 0) ++q;
      if (q == n) return static_cast<int64_t>(p);
      tooLong = tooLong || (field < 2 && q - from > 35) || (field == 2 && q - from > 71);
      ++q;
    }
    if (tooLong && overlong < 0) overlong = static_cast<int64_t>(p);
    out.push_back({p, q});
    p = q;
  }
}

// The area of a text (without its zero byte) as its first line names it,
// upper-cased the way the area list compares keys.
std::string ReferenceArea(std::string_view text) {
  if (text.size() < 5 || text.substr(0, 5) != "AREA:") return "*NETMAIL";
  std::string key;
  for (size_t i = 5; i < text.size() && static_cast<uint8_t>(text[i]) > 32; ++i) {
    if (key.size() < 255) key += UpperAscii(text[i]);
  }
  return key;
}

bool UnsignedLess(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(
      a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return static_cast<uint8_t>(x) < static_cast<uint8_t>(y);
      });
}

}  // namespace
}  // namespace mivra

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mivra;
  // The body lies in a buffer of exactly its size, as the intake reads it,
  // so that a read past its end shows.
  std::vector<uint8_t> body(data, data + size);
  std::vector<MessageSpan> spans;
  int64_t overlong = 0;
  int64_t damage = ScanPacketBody({body.data(), body.size()}, spans, &overlong);

  std::vector<Span> expected;
  int64_t expectedOverlong = 0;
  int64_t expectedDamage = ReferenceScan(body.data(), body.size(), expected, expectedOverlong);
  FUZZ_CHECK(damage == expectedDamage);
  if (damage >= 0) {
    FUZZ_CHECK(static_cast<size_t>(damage) <= body.size());
    FUZZ_CHECK(overlong == -1);
    return 0;
  }
  FUZZ_CHECK(overlong == expectedOverlong);
  FUZZ_CHECK(spans.size() == expected.size());
  for (size_t i = 0; i < spans.size(); ++i) {
    FUZZ_CHECK(spans[i].start == expected[i].start);
    FUZZ_CHECK(spans[i].textEnd + 1 == expected[i].end);
    FUZZ_CHECK(body[spans[i].textEnd] == 0);
    FUZZ_CHECK(spans[i].subjectStart < spans[i].textStart);
    FUZZ_CHECK(spans[i].textStart <= spans[i].textEnd);
  }

  SortState state;
  PassContext context{state, [] { return LocalTime{}; }, -1};  // no SPLIT line
  OutboundPacket out;
  PacketBody packet{body.data(), body.size(), spans, 100, 7};
  ChooseMessagePass(Treatments{})(context, packet, out);
  FUZZ_CHECK(state.messageCount == static_cast<int32_t>(spans.size()));

  std::map<size_t, int> filed;  // message start -> times filed
  std::string previousKey;
  bool first = true;
  Walk(out.areas, [&](const std::string& key, AreaBucket* bucket) {
    FUZZ_CHECK(first || UnsignedLess(previousKey, key));
    first = false;
    previousKey = key;
    FUZZ_CHECK(bucket->head != nullptr && bucket->tail != nullptr);
    FUZZ_CHECK(bucket->tail->next == nullptr);
    size_t lastStart = 0;
    bool firstNode = true;
    for (const MessageNode* m = bucket->head; m != nullptr; m = m->next) {
      // Unchanged, exactly one message of the body, where it lies.
      FUZZ_CHECK(m->data >= body.data() && m->data < body.data() + body.size());
      auto start = static_cast<size_t>(m->data - body.data());
      std::string bytes = fuzz::NodeBytes(*m);
      FUZZ_CHECK(start + bytes.size() <= body.size());
      FUZZ_CHECK(std::memcmp(bytes.data(), body.data() + start, bytes.size()) == 0);
      fuzz::PackedFields fields;
      FUZZ_CHECK(fuzz::ParsePacked(bytes, &fields));
      FUZZ_CHECK(ReferenceArea(fields.text) == key);
      FUZZ_CHECK(firstNode || start > lastStart);
      firstNode = false;
      lastStart = start;
      ++filed[start];
      if (m->next == nullptr) FUZZ_CHECK(m == bucket->tail);
    }
  });
  FUZZ_CHECK(filed.size() == expected.size());
  for (const Span& s : expected) {
    auto it = filed.find(s.start);
    FUZZ_CHECK(it != filed.end() && it->second == 1);
  }
  return 0;
}
