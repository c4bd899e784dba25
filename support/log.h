// The run's journal: bare text on the console, and the same text behind a
// level mark, a time stamp and an identifier in a log file that other mail
// tools share.
#ifndef MIVRA_SUPPORT_LOG_H_
#define MIVRA_SUPPORT_LOG_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace mivra {

class AppendFile;
class Platform;

inline constexpr char kLevelNormal = ' ';
inline constexpr char kLevelError = '!';

// Characters of text on one line of the log file; longer lines wrap.
inline constexpr size_t kLogWrapWidth = 56;

class TLog {
 public:
  explicit TLog(Platform& platform);
  ~TLog();
  TLog(const TLog&) = delete;
  TLog& operator=(const TLog&) = delete;

  // Opens the log for appending (created when missing, never emptied),
  // cuts it at the first 0x1A among its last 128 bytes, and writes one
  // empty line. Every line in the file gets the level mark, a blank, the
  // stamp "dd mmm hh:mm:ss ", the identifier and a blank. False when the
  // file cannot be opened (`why`, when given, then says why); the object
  // is then unchanged.
  bool Open(const std::string& fileName, std::string_view ident,
            Status* why = nullptr);
  // Shows the text on the console and appends it, split at its line
  // breaks and wrapped at kLogWrapWidth, to the file. Only a single word
  // longer than 255 bytes (a name, escaped) is cut, to its first 255;
  // the rest of the text is kept. The lines are in the file when this
  // returns, unless they are held (see HeldLines). Before Open and after
  // Close only the console gets it.
  void WriteLine(std::string_view text, char level);
  // Releases the file, after writing what is held.
  void Close();
  // When the run started: the clock reading of the stamp of the first line
  // written (taken for a line that went to the console alone too), or,
  // while no line was written, a reading taken now and kept.
  LocalTime StartTime();

 private:
  friend class HeldLines;
  // Holding starts: WriteLine keeps the console's text and the file's
  // lines in memory (see HeldLines).
  void Hold() { holding_ = true; }
  // Writes what is held and ends the holding.
  void Release();
  // Writes what is held: the console's text in one write, the file's
  // lines in one append. Allocates nothing.
  void WriteHeld();

  // The clock reading for the stamp of the next line.
  LocalTime Stamp();
  void WritePrefix(std::string& out, char level);
  void WriteWrapped(std::string& out, std::string_view line, char level);
  // The lines of one message, split at its breaks and wrapped.
  void WriteMessage(std::string& out, std::string_view text, char level);

  Platform& platform_;
  std::unique_ptr<AppendFile> file_;
  std::string ident_;
  std::optional<LocalTime> start_;
  // The prefix after the level mark, as made for the time in stampTime_.
  std::string stamp_;
  LocalTime stampTime_;
  bool holding_ = false;
  // Whole messages only: console text with its line feeds, file lines with
  // their prefixes and CR LF.
  std::string heldConsole_;
  std::string heldFile_;
};

// Bytes of console text or of log lines held before they are written.
inline constexpr size_t kHeldLogBytes = 64 * 1024;

// While it lives, the log holds what WriteLine shows and appends, and
// writes it in few large writes instead of one console write and one
// append a message: whenever kHeldLogBytes of either are held, and when
// the guard ends, however its scope is left (a return, a stop, an
// exception). The bytes and their order stay as without it, and every
// append is still of whole messages, so that lines of other tools never
// land inside ours.
//
// Only for a stretch of the run that changes nothing on the disk and waits
// for nothing, in which every line for the console goes through the log
// and nothing goes to standard error (it would come before held lines).
// Lines held when the process dies are lost, which is sound only where the
// next run finds the disk as this one did and so says them again.
class HeldLines {
 public:
  explicit HeldLines(TLog& log) : log_(log) { log_.Hold(); }
  ~HeldLines() { log_.Release(); }
  HeldLines(const HeldLines&) = delete;
  HeldLines& operator=(const HeldLines&) = delete;

 private:
  TLog& log_;
};

// Logs the text at the error level and, when the status failed, a second
// error line with the system's reason ("reason: Permission denied").
void LogFailure(TLog& log, std::string_view text, const Status& status);

}  // namespace mivra

#endif  // MIVRA_SUPPORT_LOG_H_
