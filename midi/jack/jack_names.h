#pragma once
// What a JACK port is called in our device lists. Hardware reaches JACK
// through bridges: jack2's system client and PipeWire's MIDI bridge, whose
// port names carry a USB socket and speed that change when a synth is
// plugged in again. Their aliases name the device steadily.
#include <optional>
#include <string>
#include <vector>

namespace kalvex {

// The name to list the port under, or none when the port is a PipeWire
// bridge to an ALSA sequencer port that our ALSA backend lists already
// (alsaListsBridged): the same synth would show twice, once with a name that
// changes.
std::optional<std::string> JackDeviceName(const std::string& port, const std::vector<std::string>& aliases,
                                          bool alsaListsBridged);

}  // namespace kalvex
