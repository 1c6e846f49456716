#pragma once
#include <iosfwd>
#include <string>

namespace kalvex {

// `kalvex --list-devices`: the MIDI In and MIDI Out devices with their IDs,
// names, services and addresses, one per line. Needs no display. Returns the
// exit code.
int RunListDevices(std::ostream& out, std::ostream& err);
// A device's service and address as lists show them ("ALSA 24:0", "JACK",
// "built-in"), from where its service finds it ("alsa-seq:24:0").
std::string PortAddressText(const std::string& interfacePath);

}  // namespace kalvex
