#include "midi/jack/jack_names.h"

namespace kalvex {

namespace {
// PipeWire's bridge gives each port the alias
// "alsa:seq:default:client_N:playback_M" and the steady "Client:Port".
constexpr const char* kAlsaSeqAlias = "alsa:seq:";
bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }
}  // namespace

std::optional<std::string> JackDeviceName(const std::string& port, const std::vector<std::string>& aliases,
                                          bool alsaListsBridged) {
  bool bridged = false;
  std::string steady;
  for (const auto& a : aliases) {
    if (StartsWith(a, kAlsaSeqAlias))
      bridged = true;
    else if (!a.empty())
      steady = a;
  }
  if (bridged) {
    if (alsaListsBridged) return std::nullopt;
    return steady.empty() ? port : steady;
  }
  // jack2's system clients ("system", and "system_midi" of its raw MIDI
  // bridge) are named after the driver; their last alias names the hardware.
  if ((StartsWith(port, "system:") || StartsWith(port, "system_midi:")) && !aliases.empty() && !aliases.back().empty())
    return aliases.back();
  return port;
}

}  // namespace kalvex
