// The log lines of the unpacking, in the order of the bundles. A bundle
// that is left is known at once, while one that is unpacked is logged only
// once the batch it belongs to is safe on the disk and its packets are
// named; the lines of a bundle left therefore wait for those of the
// bundles before it.
#ifndef MIVRA_UNPACKING_UNPACK_LOG_H_
#define MIVRA_UNPACKING_UNPACK_LOG_H_

#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace mivra {

class TLog;

// The lines naming the packets a bundle was unpacked into, each within the
// width of a log line: "Unpacked 0000fff1.mo0 33a652f0.PKT 33a652f1.PKT",
// then, for names that do not fit there, "0000fff1.mo0 also gave
// 33a652f2.PKT ...", so that no line begins with a packet's name as the
// lines of the sort do, and every line names its bundle.
std::vector<std::string> UnpackedLines(std::string_view bundle,
                                       const std::vector<std::string>& packets);

class BundleLines {
 public:
  explicit BundleLines(TLog& log) : log_(log) {}
  // Writes what is still held; a line that cannot be written then is lost.
  ~BundleLines();
  BundleLines(const BundleLines&) = delete;
  BundleLines& operator=(const BundleLines&) = delete;

  // The bundle went into the batch: its lines come in its turn.
  void Taken(const std::string& bundle);
  // A bundle is left: the line in its turn, at the error level followed by
  // the system's reason where the status failed (see LogFailure).
  void Left(std::string text, char level, Status status = {});
  // The bundle's packets are named: writes the lines held for the bundles
  // before it, then its own (see UnpackedLines).
  void Unpacked(const std::string& bundle, const std::vector<std::string>& packets);
  // Writes every line still held (once a batch is done).
  void Flush();

 private:
  struct Held {
    std::string bundle;  // a bundle taken into the batch; empty for a line
    std::string text;
    char level = ' ';
    Status status;
  };
  void Write(const Held& held);

  TLog& log_;
  std::deque<Held> held_;
};

}  // namespace mivra

#endif  // MIVRA_UNPACKING_UNPACK_LOG_H_
