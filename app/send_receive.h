#pragma once
// kalvex --send / --receive: the window's send engine and receive path from
// the command line, for scripts and dump requests; no display needed.
#include <iosfwd>
#include <string>
#include <vector>

namespace kalvex {

// args start with the first option ("--send" or "--receive"). Returns the
// exit code: 0 done, 1 a failure (told on err), 2 a bad command line.
int RunSendReceive(const std::vector<std::string>& args, int argc, char** argv, std::ostream& out, std::ostream& err);

// A listed port and where its service finds it ("alsa-seq:24:0").
struct TPortEntry {
  std::string Name;
  std::string Address;
};
// The port a user means: the name (blanks and letter case aside), else the
// ALSA address "client:port", else a part of the name that only one port
// has. Empty when none or several match.
std::string MatchDeviceName(const std::vector<TPortEntry>& ports, const std::string& wanted);

}  // namespace kalvex
