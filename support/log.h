// The run's journal: bare text on the console, and the same text behind a
// level mark, a time stamp and an identifier in a log file that other mail
// tools share.
#ifndef MIVRA_SUPPORT_LOG_H_
#define MIVRA_SUPPORT_LOG_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace mivra {

class AppendFile;
class Platform;

inline constexpr char kLevelNormal = ' ';
inline constexpr char kLevelError = '!';

class TLog {
 public:
  explicit TLog(Platform& platform);
  ~TLog();
  TLog(const TLog&) = delete;
  TLog& operator=(const TLog&) = delete;

  // Opens the log for appending (created when missing, never emptied),
  // cuts it at the first 0x1A among its last 128 bytes, and writes one
  // empty line. Style 1 stamps "hh:mm:ss " and wraps text at 68 characters;
  // any other style (the program uses 2) stamps "dd mmm hh:mm:ss "
  // followed by the identifier and wraps at 56. False when the file cannot
  // be opened (`why`, when given, then says why); the object is then
  // unchanged.
  bool Open(const std::string& fileName, std::string_view ident, int style,
            Status* why = nullptr);
  // Shows the text (cut to 255 bytes) on the console and appends it,
  // split at its line breaks and wrapped, to the file; the lines are in the
  // file when this returns. Before Open and after Close only the console
  // gets it.
  void WriteLine(std::string_view text, char level);
  // Releases the file.
  void Close();

  uint8_t wrapWidth() const { return wrapWidth_; }

 private:
  void WritePrefix(std::string& out, char level);
  void WriteWrapped(std::string& out, std::string_view line, char level);

  Platform& platform_;
  std::unique_ptr<AppendFile> file_;
  int style_ = 2;
  std::string ident_;
  uint8_t wrapWidth_ = 80;
  // Level characters that reach each channel; empty means every level.
  // Open empties both and the program never fills them.
  std::string consoleLevels_;
  std::string fileLevels_;
};

// Logs the text at the error level and, when the status failed, a second
// error line with the system's reason ("reason: Permission denied").
void LogFailure(TLog& log, std::string_view text, const Status& status);

}  // namespace mivra

#endif  // MIVRA_SUPPORT_LOG_H_
