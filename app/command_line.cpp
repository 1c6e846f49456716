/*
 * Handles the command-line modes that need no window. RunCommandLine picks a mode from the first
 * argument alone: help, version, --convert, --check and --fix-checksums are handled here, the MIDI
 * port modes go to RunSendReceive and --list-devices goes to RunListDevices. With no arguments, or
 * a first argument that is not a "--" option, it returns false and leaves the arguments to its
 * caller. Exit codes follow one scheme: 0 done, 1 a failure reported on err, 2 a bad command line.
 * Convert and CheckFile each set up a TStreamLog, a THexParser and a TFileContext, so that loading
 * and saving report through err.
 */
#include "app/command_line.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "editor/core/bm_strings.h"
#include "app/send_receive.h"
#include "util/ascii.h"
#include "midi/list_devices.h"
#include "workbench/file_io.h"
#include "workbench/hex_text.h"
#include "workbench/sysex_info.h"
#include "util/paths.h"

namespace kalvex {

namespace {

// Printed for --help, and also after the usage errors of --convert and of an unknown "--" option.
constexpr const char* kHelp =
    "Usage: kalvex [FILE] [/send]\n"
    "       kalvex --convert INPUT OUTPUT [--split N]\n"
    "       kalvex --send FILE --out NAME [--speed S] [--pause MS]\n"
    "              [--receive FILE --in NAME [--quiet-ms N] [--timeout-ms T]]\n"
    "       kalvex --receive FILE --in NAME [--quiet-ms N] [--timeout-ms T]\n"
    "       kalvex --hex \"F0 7E 7F 06 01 F7\" [--hex ...] --out NAME [...]\n"
    "       kalvex --identify --out NAME --in NAME\n"
    "       kalvex --monitor --in NAME [--describe] [--timestamps]\n"
    "       kalvex --check FILE\n"
    "       kalvex --fix-checksums FILE OUT\n"
    "       kalvex --list-devices\n"
    "       kalvex --version\n"
    "       kalvex --help\n"
    "\n"
    "Sends and receives MIDI System Exclusive messages as hexadecimal text.\n"
    "\n"
    "Options:\n"
    "  FILE                 load a .syx, .txt or .mid file into the MIDI Out box\n"
    "  /send, -send         send the MIDI Out box after loading\n"
    "  --convert IN OUT     load IN as the MIDI Out box would and save it as OUT\n"
    "                       (.syx: raw bytes, .txt: text lines; - writes the lines\n"
    "                       to standard output)\n"
    "  --split N            with --convert: split long messages into lines of at\n"
    "                       most N bytes (off by default)\n"
    "  --send FILE          load FILE as the MIDI Out box would and send it to the\n"
    "                       MIDI Out port --out NAME (blanks and letter case do not\n"
    "                       matter; a part of a name only one port has, or the\n"
    "                       ALSA address CLIENT:PORT, is enough); --speed -1000\n"
    "                       to 1000 as in the settings (default -500; 1000: no\n"
    "                       pacing); --pause MS after each SysEx message\n"
    "  --receive FILE       record what arrives at the MIDI In port --in NAME into\n"
    "                       FILE (.syx or .txt) until it has been quiet for\n"
    "                       --quiet-ms (default 2000) after the first message;\n"
    "                       nothing within --timeout-ms (default 10000) fails.\n"
    "                       With --send too, the input opens before the send, so\n"
    "                       the answer to a dump request is caught\n"
    "                       (several --send FILE go in order, --file-pause MS\n"
    "                       between them, default 500; - reads the lines from\n"
    "                       standard input; --receive - writes them to standard\n"
    "                       output)\n"
    "  --identify           send the identity request to --out NAME and print\n"
    "                       each reply at --in NAME decoded (1 s, --timeout-ms);\n"
    "                       exit 1 when none came\n"
    "  --monitor            print every message that arrives at --in NAME as a line\n"
    "                       until Ctrl+C; --describe adds what each SysEx message\n"
    "                       is, --timestamps the seconds since the start\n"
    "  --hex BYTES          send these bytes (a line of hex text; repeatable, sent\n"
    "                       after --send FILE when both are given)\n"
    "  --check FILE         report the framing problems and wrong checksums\n"
    "                       (Roland, Yamaha) of FILE by line; exit 1 when any\n"
    "  --fix-checksums FILE OUT\n"
    "                       write FILE to OUT with every checksum it recognises\n"
    "                       made right\n"
    "  --list-devices       list the MIDI In and MIDI Out devices\n"
    "  --version            show the version\n"
    "  --help               show this help\n";

// Log lines go to standard error as the log panes would show them; status-bar
// progress is not a log line.
class TStreamLog : public TLogSink {
public:
  explicit TStreamLog(std::ostream& err) : err_(err) {}
  // The two flag arguments are ignored; status-only progress and empty text produce nothing, and
  // every other kind is written one line each as LogText formats it.
  void LogLine(const std::string& text, bool, bool, TLogKind kind) override {
    if (kind == lkStatusOnly || text.empty()) return;
    err_ << LogText(text, kind) << '\n';
  }

private:
  std::ostream& err_;
};

// --check and --fix-checksums: the file as the MIDI Out box would hold it.
int CheckFile(const std::string& input, const std::string* output, std::ostream& out, std::ostream& err) {
  TStreamLog log(err);
  THexParser parser(log);
  TFileContext ctx{log, parser, -1, {}};
  TBMStrings box;
  // A file that cannot be loaded ends with exit code 1 and nothing on out.
  if (!LoadFile(input, box, ctx)) return 1;
  if (output) {
    // Checksums are corrected in the loaded lines before the save, and OUT is written even when
    // none needed fixing; 1 fix prints "Fixed 1 checksum", 3 print "Fixed 3 checksums".
    const int fixed = FixChecksumsInBox(box, parser);
    if (!SaveBox(box, *output, true, ctx)) return 1;
    out << "Fixed " << fixed << (fixed == 1 ? " checksum" : " checksums") << "\n";
    return 0;
  }
  // Each problem prints as INPUT:LINE: TEXT, with the line numbers that CheckMessages gives; one
  // problem or more gives exit code 1.
  const auto problems = CheckMessages(BoxLineBytes(box, parser));
  for (const auto& p : problems) out << input << ":" << p.line << ": " << p.text << "\n";
  if (problems.empty()) out << input << ": no problems found\n";
  return problems.empty() ? 0 : 1;
}

int Convert(const std::string& input, const std::string& output, const TSplitOptions& split,
            std::ostream& out, std::ostream& err) {
  TStreamLog log(err);
  THexParser parser(log);
  // The only difference from CheckFile's context is this split threshold from --split.
  TFileContext ctx{log, parser, split.SplitThreshold(), {}};
  return ConvertFile(input, output, out, ctx) ? 0 : 1;
}

}  // namespace

// Returns true when the arguments were handled, and only then sets exitCode.
bool RunCommandLine(int argc, char** argv, std::ostream& out, std::ostream& err, int& exitCode) {
  // argv[0] is skipped, so a bare invocation gives an empty list and false.
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return false;
  // Only the first argument selects a mode; what follows is read by that mode.
  const std::string& mode = args[0];
  if (mode == "--help" || mode == "-h") {
    out << kHelp;
    exitCode = 0;
    return true;
  }
  if (mode == "--convert") {
    std::vector<std::string> files;
    TSplitOptions split;
    // Every argument other than --split and its number counts as a file, in order: "--convert
    // a.syx --split 64 b.txt" converts a.syx to b.txt with lines of at most 64 bytes.
    for (size_t i = 1; i < args.size(); ++i) {
      if (args[i] == "--split") {
        // A missing value, a non-number or a value below 1 stops with exit code 2 before anything
        // is read.
        if (i + 1 >= args.size() || !ParseInt32(args[i + 1], split.threshold) || split.threshold < 1) {
          err << "Error: --split needs a number of bytes per line, 1 or more\n";
          exitCode = 2;
          return true;
        }
        split.splitLongMessages = true;
        ++i;
      } else {
        files.push_back(args[i]);
      }
    }
    // Exactly two files are needed; one or three is a usage error, followed by the help text.
    if (files.size() != 2) {
      err << "Error: --convert needs an input and an output file\n" << kHelp;
      exitCode = 2;
      return true;
    }
    exitCode = Convert(files[0], files[1], split, out, err);
    return true;
  }
  if (mode == "--version") {
    out << "Zelk Kalvex v" << VersionNumber() << " build " << BuildNumber() << "\n";
    exitCode = 0;
    return true;
  }
  if (mode == "--check" || mode == "--fix-checksums") {
    // --check takes one file and --fix-checksums two, and the count has to match exactly, so extra
    // arguments are refused too.
    const size_t files = mode == "--check" ? 1 : 2;
    if (args.size() != files + 1) {
      err << "Error: " << mode << (files == 1 ? " needs a file\n" : " needs a file and an output file\n");
      exitCode = 2;
      return true;
    }
    exitCode = CheckFile(args[1], files == 2 ? &args[2] : nullptr, out, err);
    return true;
  }
  if (mode == "--send" || mode == "--receive" || mode == "--hex" || mode == "--identify" || mode == "--monitor") {
    // The whole list, mode included, is passed on together with argc and argv.
    exitCode = RunSendReceive(args, argc, argv, out, err);
    return true;
  }
  if (mode == "--list-devices") {
    exitCode = RunListDevices(out, err);
    return true;
  }
  // Any other argument beginning with "--" is an error with exit code 2; a file name or "/send"
  // falls through to false.
  if (mode.rfind("--", 0) == 0) {
    err << "Error: unknown option " << mode << "\n" << kHelp;
    exitCode = 2;
    return true;
  }
  return false;
}

}  // namespace kalvex
