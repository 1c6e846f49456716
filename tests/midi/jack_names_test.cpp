// Names of JACK ports, bridges to hardware among them.
#include "midi/jack/jack_names.h"

#include <gtest/gtest.h>

namespace kalvex {
namespace {

TEST(JackNames, BridgesNameTheHardwareSteadilyOrLeaveItToAlsa) {
  const std::string bridged = "Midi-Bridge:Acme Test Synth at usb-dummy_hcd-0-1- high speed:(playback_0) Test Synth MIDI 1";
  const std::vector<std::string> pipewire = {"alsa:seq:default:client_24:playback_0", "Test Synth:Test Synth MIDI 1"};
  struct TCase {
    std::string port;
    std::vector<std::string> aliases;
    bool alsaLists;
    std::optional<std::string> name;
  };
  const std::vector<TCase> cases = {
      {bridged, pipewire, true, std::nullopt},                          // ALSA lists the synth already
      {bridged, pipewire, false, "Test Synth:Test Synth MIDI 1"},       // only the bridge reaches it
      {bridged, {pipewire[0]}, false, bridged},                         // no steady alias: as it is
      {"system:midi_playback_1", {"alsa_pcm:UM-ONE/midi_playback_1"}, true, "alsa_pcm:UM-ONE/midi_playback_1"},
      {"system_midi:capture_1", {"system:1-1 Virtual Raw MIDI 1 in"}, true, "system:1-1 Virtual Raw MIDI 1 in"},
      {"fluidsynth:midi_00", {}, true, "fluidsynth:midi_00"},
  };
  for (const auto& c : cases) EXPECT_EQ(JackDeviceName(c.port, c.aliases, c.alsaLists), c.name) << c.port;
}

}  // namespace
}  // namespace kalvex
