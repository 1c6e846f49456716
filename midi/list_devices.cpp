/*
 * Prints each MIDI In and MIDI Out device that the two enumerations return, one line each with its
 * ID, display name and a bracketed service tag taken from its interface address. It returns 0, or,
 * when an exception escapes, writes the exception's message to err and returns 1.
 */
#include "midi/list_devices.h"

#include <exception>
#include <ostream>

#include "midi/midi_device_base.h"
#include "midi/midi_input.h"
#include "midi/midi_output.h"

namespace kalvex {

std::string PortAddressText(const std::string& address) {
  const size_t colon = address.find(':');
  // An address without a colon yields an empty text, so Where adds no bracket for that device.
  if (colon == std::string::npos) return {};
  const std::string service = address.substr(0, colon);
  const std::string where = address.substr(colon + 1);
  // Only the ALSA form keeps the address after the first colon: "alsa-seq:24:0" becomes "ALSA
  // 24:0". An unknown service comes back as its bare name.
  if (service == "alsa-seq") return "ALSA " + where;
  if (service == "jack") return "JACK";
  if (service == "loopback") return "built-in";
  return service;
}

namespace {
std::string Where(const TMidiDeviceBase& d) {
  const std::string text = PortAddressText(d.InterfaceName());
  return text.empty() ? std::string() : "  [" + text + "]";
}
}  // namespace

int RunListDevices(std::ostream& out, std::ostream& err) {
  try {
    std::vector<std::unique_ptr<TMidiInput>> inputs;
    std::vector<std::unique_ptr<TMidiOutput>> outputs;
    TMidiInput::EnumerateDevices(inputs);
    TMidiOutput::EnumerateDevices(outputs, false);
    out << "MIDI In devices:\n";
    for (const auto& d : inputs) out << "  " << d->DeviceID() << ": " << d->DisplayName() << Where(*d) << '\n';
    // The "(none)" line follows the loop, so an empty list still gets its heading.
    if (inputs.empty()) out << "  (none)\n";
    out << "MIDI Out devices:\n";
    for (const auto& d : outputs) out << "  " << d->DeviceID() << ": " << d->DisplayName() << Where(*d) << '\n';
    if (outputs.empty()) out << "  (none)\n";
    out.flush();
    return 0;
  } catch (const std::exception& e) {
    err << e.what() << '\n';
    return 1;
  }
}

}  // namespace kalvex
