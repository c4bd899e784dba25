#include "run/program.h"

#include "platform/platform.h"
#include "run/settings.h"
#include "sorting/intake.h"
#include "sorting/message_pass.h"
#include "sorting/packets.h"
#include "sorting/writer.h"
#include "support/log.h"
#include "support/remove_file.h"
#include "support/text.h"

namespace mivra {
namespace {

constexpr const char* kChangedDuringRun = " was changed during the run";

void Console(Platform& platform, const std::string& line) {
  platform.ConsoleWrite(line + "\n");
}

void EchoSettings(Platform& platform, const Settings& s) {
  auto yesNo = [](bool on) { return std::string(on ? "Yes" : "No"); };
  Console(platform, "Logfile...: " + s.LogFile);
  Console(platform, "PktInDir..: " + s.PktInDir);
  Console(platform, "DelRe.....: " + yesNo(s.DelRe));
  Console(platform, "MakeAno...: " + yesNo(s.MakeAno));
  Console(platform, "SplitSize.: " + DecimalText(s.SplitSize));
}

}  // namespace

std::vector<std::string> StatisticsLines(uint32_t elapsedMs,
                                         int32_t messageCount,
                                         int64_t consumedBytes) {
  double t = elapsedMs / 1000.0;
  if (t == 0) t = 0.01;
  int64_t kbytes = consumedBytes / 1024;
  std::string timeLine = "Timer.: " + TwoDecimals(t) + " sec";
  std::string msgLine = "Msgs..: " + DecimalText(messageCount);
  std::string volLine = "KBytes: " + DecimalText(kbytes);
  size_t width = std::max(msgLine.size(), volLine.size());
  msgLine.resize(width, ' ');
  volLine.resize(width, ' ');
  if (t >= 1.0) {
    msgLine += " --> " + TwoDecimals(messageCount / t) + " msgs/sec";
    volLine += " --> " + TwoDecimals(static_cast<double>(kbytes) / t) +
               " KBytes/sec";
  }
  return {timeLine, msgLine, volLine};
}

int RunProgram(Platform& platform) {
  Console(platform, kBanner);
  Settings settings = LoadSettings(platform);
  EchoSettings(platform, settings);

  TLog log(platform);
  if (!log.Open(settings.LogFile, "MVRA", 2)) {
    Console(platform, "Log couldn't be started");
    return kExitNoLog;
  }

  std::optional<std::string> savedDirectory = platform.CurrentDirectory();
  if (!settings.PktInDir.empty() &&
      !platform.ChangeDirectory(settings.PktInDir)) {
    log.WriteLine("unable to change to " + settings.PktInDir, kLevelError);
    log.Close();
    return kExitNoInbound;
  }

  SortState state;
  PassContext context{state, platform, settings.SplitSize};
  MessagePass pass = ChooseMessagePass(settings.DelRe, settings.MakeAno,
                                       settings.Splitting());
  uint32_t startTick = platform.TickMs();

  RunIntake(platform, log, state, pass, context);

  bool allWritten = true;
  {
    RemoveLeftoverTemporaries(platform);
    NameRegister names(platform);
    Drain(state.outboundTable, [&](int32_t key, OutboundPacket* packet) {
      auto inputsUnchanged = [&] {
        bool same = true;
        for (size_t i : packet->inputs) {
          if (!SameFileAsRead(platform, state.inbound[i])) {
            log.WriteLine(state.inbound[i].fileName + kChangedDuringRun,
                          kLevelError);
            same = false;
          }
        }
        return same;
      };
      if (!WriteOutboundPacket(platform, log, names, *packet,
                               static_cast<uint32_t>(key), inputsUnchanged)) {
        allWritten = false;
      }
      // No other new packet takes bytes from these bodies.
      for (size_t i : packet->inputs) state.inbound[i].body.reset();
    });
  }

  // Only packets whose messages now lie safely in a new packet go.
  int64_t consumedBytes = 0;
  std::vector<std::string> consumed;
  for (InboundPacket& in : state.inbound) {
    if (!in.outbound->written) continue;
    if (!SameFileAsRead(platform, in)) {
      // Replaced since it was read: the new file's messages are not in any
      // new packet yet, so it stays for the next run.
      log.WriteLine(in.fileName + kChangedDuringRun, kLevelError);
      continue;
    }
    consumed.push_back(in.fileName);
    consumedBytes += in.bodySize;
  }
  std::vector<int> codes = platform.DeleteFiles(consumed);
  for (size_t i = 0; i < consumed.size(); ++i) {
    if (codes[i] != 0) RemoveFile(platform, consumed[i]);  // waits and retries
  }

  uint32_t endTick = platform.TickMs();
  for (const std::string& line :
       StatisticsLines(endTick - startTick, state.messageCount, consumedBytes)) {
    log.WriteLine(line, kLevelNormal);
  }
  log.Close();
  if (savedDirectory) platform.ChangeDirectory(*savedDirectory);
  return allWritten ? kExitOk : kExitWriteFailed;
}

}  // namespace mivra
