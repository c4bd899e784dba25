// Writes the seed corpus of the fuzz targets: small packet bodies, message
// treatments, settings files and log texts made with the project's own
// packet builder, so the fuzzers start from the shapes real mail has.
//
// Usage: mivra_fuzz_seeds DIR   (the repository keeps them in fuzz/corpus)
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "run/settings.h"
#include "sorting/packet_header.h"
#include "tools/packet_builder.h"

namespace mivra::tools {
namespace {

namespace fs = std::filesystem;
using namespace std::string_view_literals;

void Put(const fs::path& dir, const std::string& name, const std::string& bytes) {
  fs::create_directories(dir);
  std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string Body(const std::vector<Message>& messages) {
  return BuildPacket(MakeHeader({2, 5020, 100, 0}, {2, 5020, 1, 0}), messages)
      .substr(kHeaderSize);
}

std::string Lines(int count, const std::string& eol) {
  std::string s;
  for (int i = 0; i < count; ++i) {
    s += "Line " + std::to_string(i) + " of a message that is long enough to be cut" + eol;
  }
  return s;
}

const std::string kClosing =
    "--- test 1.0\r * Origin: A test system (2:5020/100)\rSEEN-BY: 5020/1 100\r"
    "\x01PATH: 5020/100\r";

std::vector<Message> Mail() {
  std::vector<Message> m(6);
  m[0].subject = "Re: Hello";
  m[0].text = EchoText("FIDO.SYSOP", Lines(3, "\r") + kClosing,
                       {"MSGID: 2:5020/100 1", "PID: test 1.0", "TID: tosser 2"});
  m[1].subject = "Re^2: netmail";
  m[1].text = "\x01INTL 2:5020/1 2:5020/100\r\x01MSGID: 2:5020/100 2\r\x01PID: x\r" +
              Lines(2, "\r");
  m[2].subject = "RE:CR LF";
  m[2].text = "AREA:linux.general\r\n\x01MSGID: 2:5020/100 3\r\n\x01TID: t\r\n" +
              Lines(2, "\r\n") + "--- \r\n";
  m[3].subject = "";
  m[3].text = "AREA:NOEND";
  m[4].subject = "Re:";
  m[4].text = "AREA:X\r\r\x01PID: no line end";
  m[5].to = "";
  m[5].from = "";
  m[5].text = "";
  return m;
}

Message Large(int lines, const std::string& eol) {
  Message m;
  m.subject = "Re: A subject of exactly seventy-one characters, cut in every part...";
  m.text = EchoText("R50.TALK", Lines(lines, eol) + kClosing,
                    {"MSGID: 2:5020/100 9", "PID: test 1.0", "EID: 2:5020/100 8",
                     "TID: tosser 2"});
  return m;
}

// Option byte, SPLITSIZE little-endian, body.
std::string Treatment(int options, int32_t splitSize, const std::string& body) {
  std::string s(1, static_cast<char>(options));
  auto raw = static_cast<uint32_t>(splitSize);
  for (int i = 0; i < 4; ++i) s += static_cast<char>((raw >> (8 * i)) & 0xFF);
  return s + body;
}

int Run(const fs::path& root) {
  // Packet bodies: whole ones, and ones that end too early.
  const fs::path body = root / "packet_body_fuzz";
  std::string mail = Body(Mail());
  Put(body, "mail", mail);
  Put(body, "terminator-only", std::string(2, '\0'));
  Put(body, "cut-in-text", mail.substr(0, mail.size() / 2));
  Put(body, "bad-type-word", EncodeMessage(Mail()[0]) + std::string("\x03\x00", 2));
  Put(body, "two-areas", Body({Mail()[0], Mail()[2], Mail()[0]}));
  // A subject one byte over what tossers read, behind a message that fits.
  Put(body, "overlong-subject",
      Body({Mail()[0], MessageWithText("AREA:ECHO\rx", std::string(72, 's')), Mail()[1]}));

  // Treatments: each of the eight passes on mail with a message to cut.
  const fs::path treat = root / "treatment_fuzz";
  std::string large = Body({Mail()[0], Large(14, "\r"), Mail()[1]});
  for (int pass = 0; pass < 8; ++pass) {
    Put(treat, "pass-" + std::to_string(pass), Treatment(8 | pass, 400, large));
  }
  Put(treat, "split-crlf", Treatment(8 | 4, 300, Body({Large(9, "\r\n")})));
  Put(treat, "split-no-line-ends",
      Treatment(8 | 6, 250, Body({[] {
                  Message m;
                  m.text = std::string(300, 'x') + " " + std::string(400, 'y');
                  return m;
                }()})));
  Put(treat, "split-exact", Treatment(8 | 7, 1043, Body({Large(14, "\r")})));
  // Area lines with more behind the name, one of them without a line end.
  Put(treat, "area-line-words",
      Treatment(8 | 7, 400,
                Body({MessageWithText("AREA:ECHO.ONE more words\r\x01MSGID: 1\r\x01PID: p\r" +
                                      Lines(14, "\r") + kClosing),
                      MessageWithText("AREA: X\r\n\x01TID: t\r\n" + Lines(14, "\r\n")),
                      MessageWithText("AREA:ECHO.ONE more words \x01PID: p" +
                                      std::string(500, 'w'))})));
  Put(treat, "small-mail", Treatment(8 | 3, -1, mail));
  // The other form: to, from, subject and text separated by zero bytes.
  Put(treat, "fields",
      Treatment(7, 200, std::string("All\0Sysop\0Re: fields\0AREA:A\r\x01PID: p\r"sv) +
                            Lines(6, "\r") + kClosing));

  // Settings: texts and caches.
  const fs::path settings = root / "settings_fuzz";
  Put(settings, "text",
      std::string(1, '\0') +
      "; Mivra settings\nLOGFILE /var/log/fido/mivra.log\r\nPKTINDIR /var/spool/in/\n"
      "DELRE\nMAKEANO yes\nSPLITSIZE $4000\nCHARSET CP866 LATIN-1\n  ;note\nDELR\n"
      "SPLITSIZE -16000\nsplitsize 2147483648\n");
  Settings s;
  s.LogFile = "/var/log/mivra.log";
  s.PktInDir = "/var/spool/fido/in";
  s.treatments.delRe = true;
  s.treatments.splitSize = 16000;
  s.Charsets = {{"CP866", "KOI8-R"}, {"LATIN-1", "CP437"}};
  Put(settings, "cache", "\x01" + EncodeSettingsCache(s));
  Put(settings, "cache-defaults", "\x01" + EncodeSettingsCache(Settings()));

  // Log texts, read by FuzzedDataProvider from both ends.
  const fs::path log = root / "log_fuzz";
  Put(log, "route", "0000ABCD.PKT 9:999/1.0 --> 9:999/2.3 and a long text that wraps "
                    "around the width of the log at a blank\r\nsecond line\n\rthird");
  Put(log, "no-blank", std::string(130, 'x') + "\r\r" + std::string(60, 'y') + "\x1a\x1a!");
  return 0;
}

}  // namespace
}  // namespace mivra::tools

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: mivra_fuzz_seeds DIR\n";
    return 2;
  }
  return mivra::tools::Run(argv[1]);
}
