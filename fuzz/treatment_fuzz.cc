// The eight message passes (reply-marker removal, PID/TID removal and
// splitting, in every combination) on any messages, with any split size.
//
// Input: one byte of options (bit 0 DELRE, bit 1 MAKEANO, bit 2 splitting,
// bit 3: the rest is a packet body as it stands), four bytes of SPLITSIZE
// (little-endian), then the body; without bit 3 the rest is cut at its
// zero bytes into to-name, from-name, subject and text, message after
// message, so that nearly every input is a body that passes the check.
//
// Every message the pass makes must be one whole packed message ending in
// exactly one zero byte, with the names and fixed fields of its original;
// the counts must add up; a message left whole may lose only its reply
// marker and the kludge lines of its head that a working copy loses; and
// the slices of a split message, put back together, must give its body,
// each byte once, with at most a blank turned into a CR or a CR added at
// the end of a slice.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "tests/util/fake_platform.h"
#include "sorting/kludges.h"
#include "sorting/message_pass.h"
#include "sorting/message_walk.h"
#include "sorting/reply_marker.h"
#include "sorting/split.h"
#include "support/text.h"

namespace mivra {
namespace {

FakePlatform& Clock() {
  static FakePlatform platform;
  platform.now = LocalTime{2026, 3, 5, 14, 3, 59, 0};
  return platform;
}

// Messages built from zero-separated fields.
std::string BodyFromFields(std::string_view rest) {
  std::string body;
  size_t at = 0;
  int messages = 0;
  while (at < rest.size() && messages < 16) {
    body += std::string("\x02\x00\x01\x00\x02\x00\x64\x00\x64\x00\x00\x00\x00\x00", 14);
    body += std::string("05 Mar 26  14:03:59\0", 20);
    for (int field = 0; field < 4; ++field) {
      size_t zero = rest.find('\0', at);
      if (zero == std::string_view::npos) zero = rest.size();
      body.append(rest.substr(at, zero - at));
      body += '\0';
      at = std::min(rest.size(), zero + 1);
    }
    ++messages;
  }
  body.append(2, '\0');
  return body;
}

std::vector<std::string> Produced(const OutboundPacket& out) {
  std::vector<std::string> messages;
  Walk(out.areas, [&](const std::string&, AreaBucket* bucket) {
    FUZZ_CHECK(bucket->head != nullptr && bucket->tail != nullptr);
    FUZZ_CHECK(bucket->tail->next == nullptr);
    for (const MessageNode* m = bucket->head; m != nullptr; m = m->next) {
      messages.push_back(fuzz::NodeBytes(*m));
      if (m->next == nullptr) FUZZ_CHECK(m == bucket->tail);
    }
  });
  return messages;
}

// The storage of the runs, kept from input to input and renewed now and
// then: a new one for every input would map a fresh first chunk of its
// arena each time, which slows the fuzzer down many times over. Records
// kept for later inputs are not leaks; the fuzz step runs this target with
// -detect_leaks=0, since the leak check would run after nearly every input.
SortState* storage = nullptr;

void RenewStorageNowAndThen() {
  static std::unique_ptr<SortState> state;
  static unsigned inputs = 0;
  if (!state || ++inputs % 256 == 0) state = std::make_unique<SortState>();
  storage = state.get();
}

struct Run {
  SortState& state = *storage;
  OutboundPacket out;
  std::vector<std::string> produced;
};

// Runs the pass of the options over a body that passed the check.
void RunPass(const Treatments& o, std::string& body, Run& run) {
  std::vector<MessageSpan> spans;
  FUZZ_CHECK(ScanPacketBody({reinterpret_cast<const uint8_t*>(body.data()), body.size()},
                            spans) < 0);
  run.state.messageCount = 0;
  run.state.splitSerial = 0;
  run.state.treated = {};
  PassContext context{run.state, [] { return Clock().Now(); }, o.splitSize};
  PacketBody packet{reinterpret_cast<uint8_t*>(body.data()), body.size(), spans, 100, 7};
  ChooseMessagePass(o)(context, packet, run.out);
  FUZZ_CHECK(run.state.messageCount == static_cast<int32_t>(spans.size()));
  run.produced = Produced(run.out);
  for (const std::string& m : run.produced) FUZZ_CHECK(fuzz::ParsePacked(m, nullptr));
}

bool IsSubsequence(std::string_view part, std::string_view whole) {
  size_t i = 0;
  for (char c : whole) {
    if (i < part.size() && part[i] == c) ++i;
  }
  return i == part.size();
}

std::string_view Subject(const Treatments& o, std::string_view subject) {
  if (!o.delRe) return subject;
  std::optional<std::string_view> stripped = StripRe(subject);
  return stripped ? *stripped : subject;
}

// The kludge head of a message: its end in the text (zero byte included).
size_t HeadEnd(std::string_view text) {
  AreaKey area = AreaKeyOf(reinterpret_cast<const uint8_t*>(text.data()),
                           reinterpret_cast<const uint8_t*>(text.data()) + text.size() - 1);
  size_t keyEnd = area.echomail ? static_cast<size_t>(area.keyEnd -
                                                      reinterpret_cast<const uint8_t*>(text.data()))
                                : 0;
  size_t linesStart = 0;
  size_t end = FindKludgeHead(text, area.echomail, keyEnd, &linesStart);
  FUZZ_CHECK(end <= text.size());
  FUZZ_CHECK(linesStart == KludgeLinesStart(text.substr(0, end)));
  return end;
}

// A message that stays whole; `cleanedHead` is its head as CleanKludgeHead
// leaves it on a working copy.
void CheckWhole(const Treatments& o, const fuzz::PackedFields& original,
                std::string_view produced, std::string_view cleanedHead) {
  fuzz::PackedFields got;
  FUZZ_CHECK(fuzz::ParsePacked(produced, &got));
  FUZZ_CHECK(got.prefix == original.prefix);
  FUZZ_CHECK(got.subject == Subject(o, original.subject));
  if (!o.makeAno) {
    FUZZ_CHECK(got.text == original.text);
    return;
  }
  std::string text(original.text);
  text += '\0';
  std::string now(got.text);
  now += '\0';
  size_t headEnd = HeadEnd(text);
  std::string_view rest = std::string_view(text).substr(headEnd);
  // Only the head changes, and only by losing bytes.
  FUZZ_CHECK(now.size() >= rest.size());
  FUZZ_CHECK(std::string_view(now).substr(now.size() - rest.size()) == rest);
  std::string_view head = std::string_view(text).substr(0, headEnd);
  std::string_view newHead = std::string_view(now).substr(0, now.size() - rest.size());
  FUZZ_CHECK(IsSubsequence(newHead, head));
  FUZZ_CHECK(newHead == cleanedHead);
  if (head.find("\x01PID") == std::string_view::npos &&
      head.find("\x01TID") == std::string_view::npos) {
    FUZZ_CHECK(newHead == head);
  }
}

// Whether the slices from `k` on, put back together, give body[j..]: a
// slice is a run of the body, or a run followed by a CR that either stands
// for the blank behind the run or was added.
bool SlicesMatch(const std::vector<std::string>& slices, size_t k,
                 std::string_view body, size_t j,
                 std::set<std::pair<size_t, size_t>>& failed) {
  if (k + 1 == slices.size()) return body.substr(j) == slices[k];
  if (failed.count({k, j})) return false;
  const std::string& s = slices[k];
  bool ok = false;
  if (body.substr(j, s.size()) == s) ok = SlicesMatch(slices, k + 1, body, j + s.size(), failed);
  if (!ok && !s.empty() && s.back() == '\r') {
    size_t n = s.size() - 1;
    if (body.substr(j, n) == std::string_view(s).substr(0, n)) {
      ok = SlicesMatch(slices, k + 1, body, j + n, failed) ||
           (j + n < body.size() && body[j + n] == ' ' &&
            SlicesMatch(slices, k + 1, body, j + n + 1, failed));
    }
  }
  if (!ok) failed.insert({k, j});
  return ok;
}

std::string TwoDigits(size_t n) {
  return std::string(1, static_cast<char>('0' + n / 10)) + static_cast<char>('0' + n % 10);
}

// One message run through the pass on its own. Gives how many messages the
// pass made of it, and whether it was split (into one part or more).
std::pair<size_t, bool> CheckMessage(const Treatments& o, std::string_view original) {
  fuzz::PackedFields fields;
  FUZZ_CHECK(fuzz::ParsePacked(original, &fields));
  std::string body(original);
  body.append(2, '\0');
  Run run;
  RunPass(o, body, run);
  const std::vector<std::string>& parts = run.produced;
  FUZZ_CHECK(!parts.empty());

  std::string text(fields.text);
  text += '\0';
  const auto length = static_cast<int64_t>(text.size());
  const size_t headEnd = HeadEnd(text);
  std::string head(text.substr(0, headEnd));
  bool headCleaned = false;
  if (o.makeAno) {
    std::string cleaned;
    headCleaned = CleanKludgeHead(head, cleaned);
    if (headCleaned) head = cleaned;
  }
  const bool markerGone = o.delRe && StripRe(fields.subject).has_value();
  FUZZ_CHECK(run.state.treated.replyMarkers == (markerGone ? 1 : 0));
  FUZZ_CHECK(run.state.treated.kludgeHeads == (headCleaned ? 1 : 0));
  // Whether the message is to be split, as the rule for cutting says.
  bool cut = false;
  int64_t expectedParts = 1;
  size_t closing = text.size() - 1;
  if (o.splits() && length >= o.splitSize && headEnd < text.size()) {
    closing = FindClosingBlock(text, headEnd);
    FUZZ_CHECK(closing >= headEnd && closing < text.size());
    int64_t overhead = static_cast<int64_t>(head.size() + kSplitLineSize +
                                            (text.size() - closing));
    int64_t capacity = int64_t{o.splitSize} - overhead;
    if (capacity >= kMinSplitCapacity) {
      expectedParts = (length - overhead + capacity - 1) / capacity;
      cut = expectedParts >= 1 && expectedParts <= kMaxSplitParts;
    }
  }
  FUZZ_CHECK(run.state.splitSerial == (cut ? 1u : 0u));
  FUZZ_CHECK(run.state.treated.splitMessages == (cut ? 1 : 0));
  if (!cut) {
    FUZZ_CHECK(parts.size() == 1);
    CheckWhole(o, fields, parts[0], head);
    return {1, false};
  }

  const size_t m = parts.size();
  FUZZ_CHECK(static_cast<int64_t>(m) == expectedParts);
  const std::string_view subject = Subject(o, fields.subject);
  const std::string laterHead = CleanLaterPartHead(head);
  const std::string_view messageBody =
      std::string_view(text).substr(headEnd, closing - headEnd);
  const std::string_view closingBlock = std::string_view(text).substr(closing);
  std::vector<std::string> slices;
  std::string firstLine;
  for (size_t k = 1; k <= m; ++k) {
    fuzz::PackedFields got;
    FUZZ_CHECK(fuzz::ParsePacked(parts[k - 1], &got));
    FUZZ_CHECK(got.prefix == fields.prefix);
    std::string want = "[" + (m < 10 ? std::to_string(k) : TwoDigits(k)) + " of " +
                       std::to_string(m) + "] " +
                       std::string(subject.substr(0, m < 10 ? 62 : 60));
    FUZZ_CHECK(got.subject == want);

    std::string partText(got.text);
    partText += '\0';
    const std::string& partHead = k == 1 ? head : laterHead;
    FUZZ_CHECK(partText.size() >= partHead.size() + kSplitLineSize + closingBlock.size());
    FUZZ_CHECK(partText.compare(0, partHead.size(), partHead) == 0);
    FUZZ_CHECK(std::string_view(partText).substr(partText.size() - closingBlock.size()) ==
               closingBlock);
    std::string line = partText.substr(partHead.size(), kSplitLineSize);
    FUZZ_CHECK(line.compare(0, 8, "\x01SPLIT: ") == 0);
    FUZZ_CHECK(line.compare(45, 19, " " + TwoDigits(k) + "/" + TwoDigits(m) +
                                        " +++++++++++\r") == 0);
    if (k == 1) {
      firstLine = line;
    } else {
      line.replace(46, 2, "01");
      FUZZ_CHECK(line == firstLine);
    }
    slices.push_back(partText.substr(partHead.size() + kSplitLineSize,
                                     partText.size() - partHead.size() -
                                         kSplitLineSize - closingBlock.size()));
  }
  std::set<std::pair<size_t, size_t>> failed;
  FUZZ_CHECK(SlicesMatch(slices, 0, messageBody, 0, failed));
  return {m, true};
}

}  // namespace
}  // namespace mivra

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace mivra;
  if (size < 5) return 0;
  Treatments o;
  o.delRe = (data[0] & 1) != 0;
  o.makeAno = (data[0] & 2) != 0;
  uint32_t raw = 0;
  for (int i = 0; i < 4; ++i) raw |= static_cast<uint32_t>(data[1 + i]) << (8 * i);
  if ((data[0] & 4) != 0) o.splitSize = static_cast<int32_t>(raw);
  std::string_view rest(reinterpret_cast<const char*>(data) + 5, size - 5);

  std::string body = (data[0] & 8) != 0 ? std::string(rest) : BodyFromFields(rest);
  std::vector<MessageSpan> spans;
  if (ScanPacketBody({reinterpret_cast<const uint8_t*>(body.data()), body.size()}, spans) >= 0) {
    return 0;  // a damaged body never reaches a pass
  }
  std::vector<std::string> originals;
  for (const MessageSpan& s : spans) {
    originals.push_back(body.substr(s.start, s.textEnd + 1 - s.start));
  }

  // The whole packet at once: counts add up, every message is whole.
  RenewStorageNowAndThen();
  Run whole;
  std::string work = body;
  RunPass(o, work, whole);
  const uint32_t wholeSplits = whole.state.splitSerial;

  // Each message on its own, with what it must have become.
  size_t made = 0;
  uint32_t splitMessages = 0;
  for (const std::string& m : originals) {
    auto [parts, split] = CheckMessage(o, m);
    made += parts;
    if (split) ++splitMessages;
  }
  FUZZ_CHECK(whole.produced.size() == made);
  FUZZ_CHECK(wholeSplits == splitMessages);
  return 0;
}
