#include "support/log.h"

#include <algorithm>

#include "platform/platform.h"
#include "support/console.h"
#include "support/text.h"

namespace mivra {
namespace {

// Other programs (old editors, DOS copy) may have left an end-of-file mark
// at the end of a shared log; text appended behind it would be invisible
// to them.
constexpr int64_t kEofScan = 128;
constexpr char kEofMark = 0x1A;

// The text with every word (a run between blanks and line breaks) longer
// than 255 bytes cut to its first 255. What follows a long name, the
// failure it had and its reason, still reaches the log; a text of at most
// 255 bytes comes back as it is.
std::string_view FitWords(std::string_view text, std::string& storage) {
  if (text.size() <= kMaxText) return text;
  storage.clear();
  storage.reserve(text.size());
  size_t word = 0;  // length of the word being copied
  for (char c : text) {
    if (c == ' ' || c == '\r' || c == '\n') {
      word = 0;
    } else if (++word > kMaxText) {
      continue;
    }
    storage += c;
  }
  return storage;
}

// Has `make` append to `out`, or leaves `out` as it was when `make`
// throws (memory): what is held is whole messages only.
template <typename Make>
void AppendWhole(std::string& out, const Make& make) {
  const size_t before = out.size();
  try {
    make(out);
  } catch (...) {
    out.resize(before);
    throw;
  }
}

}  // namespace

TLog::TLog(Platform& platform) : platform_(platform) {}

// Lines still held are written: nothing the run said is dropped.
TLog::~TLog() { WriteHeld(); }

bool TLog::Open(const std::string& fileName, std::string_view ident,
                Status* why) {
  // Never create the log anew: it is shared with other tools, and emptying
  // it would throw their history away.
  Opened<AppendFile> opened = platform_.OpenAppend(fileName);
  if (why != nullptr) *why = opened.status;
  if (!opened.file) return false;
  std::unique_ptr<AppendFile> file = std::move(opened.file);

  int64_t size = file->Size();
  if (size > 0) {
    int64_t n = std::min(size, kEofScan);
    uint8_t tail[kEofScan];
    if (file->ReadAt(size - n, tail, static_cast<size_t>(n))) {
      const uint8_t* begin = tail;
      const uint8_t* end = tail + n;
      const uint8_t* mark =
          std::find(begin, end, static_cast<uint8_t>(kEofMark));
      if (mark != end) file->Truncate(size - n + (mark - begin));
    }
  }

  file_ = std::move(file);
  ident_ = std::string(CutText(ident));
  stamp_.clear();
  file_->Append("\r\n");
  return true;
}

LocalTime TLog::Stamp() {
  LocalTime t = platform_.Now();
  if (!start_) start_ = t;
  return t;
}

LocalTime TLog::StartTime() {
  if (!start_) start_ = platform_.Now();
  return *start_;
}

void TLog::WritePrefix(std::string& out, char level) {
  LocalTime t = Stamp();
  // A run logs thousands of lines within a few seconds: the stamp is made
  // again only when the second changed.
  if (stamp_.empty() || t.second != stampTime_.second || t.minute != stampTime_.minute ||
      t.hour != stampTime_.hour || t.day != stampTime_.day || t.month != stampTime_.month) {
    stampTime_ = t;
    stamp_ = ZeroPadded(t.day, 2);
    stamp_ += ' ';
    stamp_ += MonthName(t.month);
    stamp_ += ' ';
    stamp_ += ClockText(t.hour, t.minute, t.second);
    stamp_ += ' ';
    stamp_ += ident_;
    stamp_ += ' ';
  }
  out += level;
  out += ' ';
  out += stamp_;
}

void TLog::WriteWrapped(std::string& out, std::string_view line, char level) {
  const size_t width = kLogWrapWidth;
  WritePrefix(out, level);
  while (line.size() > width) {
    std::string_view head = line.substr(0, width);
    size_t blank = head.rfind(' ');
    if (blank != std::string_view::npos) {
      out += head.substr(0, blank);
      line.remove_prefix(blank + 1);
    } else {
      out += head;
      line.remove_prefix(width);
    }
    out += "\r\n";
    WritePrefix(out, level);
  }
  out += line;
  out += "\r\n";
}

void TLog::WriteMessage(std::string& out, std::string_view text, char level) {
  // CR LF and LF CR are one break each; any other CR or LF is a break of
  // its own.
  size_t pos = 0;
  for (;;) {
    size_t brk = text.find_first_of("\r\n", pos);
    if (brk == std::string_view::npos) {
      WriteWrapped(out, text.substr(pos), level);
      break;
    }
    WriteWrapped(out, text.substr(pos, brk - pos), level);
    char pair = text[brk] == '\r' ? '\n' : '\r';
    pos = brk + 1;
    if (pos < text.size() && text[pos] == pair) ++pos;
  }
}

void TLog::WriteLine(std::string_view text, char level) {
  std::string fitted;
  text = FitWords(text, fitted);
  if (holding_) {
    AppendWhole(heldConsole_, [text](std::string& out) {
      out += text;
      out += '\n';
    });
  } else {
    ConsoleLine(platform_, text);
  }
  // Before Open and after Close the console is the only channel.
  if (!file_) {
    Stamp();
    if (holding_ && heldConsole_.size() >= kHeldLogBytes) WriteHeld();
    return;
  }

  if (holding_) {
    AppendWhole(heldFile_, [&](std::string& out) { WriteMessage(out, text, level); });
    if (heldConsole_.size() >= kHeldLogBytes || heldFile_.size() >= kHeldLogBytes) {
      WriteHeld();
    }
    return;
  }
  std::string out;
  WriteMessage(out, text, level);
  // One unbuffered append per message: lines of other tools appending to
  // the same log do not land between ours, and the lines are in the file
  // even if the run dies right after.
  file_->Append(out);
}

void TLog::WriteHeld() {
  if (!heldConsole_.empty()) platform_.ConsoleWrite(heldConsole_);
  heldConsole_.clear();
  // One append of whole messages: another tool's lines may come before or
  // after it, never inside.
  if (file_ && !heldFile_.empty()) file_->Append(heldFile_);
  heldFile_.clear();
}

void TLog::Release() {
  WriteHeld();
  holding_ = false;
}

void TLog::Close() {
  WriteHeld();
  file_.reset();
}

void LogFailure(TLog& log, std::string_view text, const Status& status) {
  log.WriteLine(text, kLevelError);
  if (!status.ok()) log.WriteLine("reason: " + status.reason, kLevelError);
}

}  // namespace mivra
