/*
 * Joins the backends into one device numbering: ALSA and JACK (when built in) come first, then the
 * loopback service, in the order AddBackend received them. An ID is split into a backend and a
 * local index by subtracting each backend's device count in turn. Those counts are cached by the
 * GetNumDevs calls, which therefore decide the split that later Locate calls use. The file also
 * holds a notifier that folds bursts of change reports into single queued Qt signals, the global
 * service accessor with an installable override, and lookup of IDs by name.
 */
#include "midi/midi_system.h"

#include <QMetaObject>

#include "midi/loopback/loopback_service.h"
#include "midi/midi_input.h"
#include "midi/midi_output.h"
#include "util/trace.h"
#ifdef KALVEX_HAVE_ALSA
#include "midi/alsa/alsa_service.h"
#endif
#ifdef KALVEX_HAVE_JACK
#include "midi/jack/jack_service.h"
#endif

namespace kalvex {

bool MidiGetErrorText(uint32_t code, std::string& text) {
  switch (code) {
    case kMidiNoError: text = "The operation completed successfully."; return true;
    case kMidiErrUnspecified: text = "An unspecified error occurred."; return true;
    case kMidiErrBadDeviceId: text = "The specified device identifier is out of range."; return true;
    case kMidiErrInvalidHandle: text = "The specified device handle is invalid."; return true;
    case kMidiErrNoDriver: text = "The MIDI service is not available."; return true;
    case kMidiErrAllocated: text = "The specified device is already in use."; return true;
    case kMidiErrNoMemory: text = "Not enough memory for the MIDI service."; return true;
    case kMidiErrInvalidParam: text = "An invalid parameter was passed to the MIDI service."; return true;
    case kMidiErrUnprepared: text = "The buffer has not been prepared."; return true;
    case kMidiErrStillPlaying: text = "The buffer is still in use by the driver."; return true;
    case kMidiErrNoDevice: text = "The MIDI device is no longer connected."; return true;
    default: return false;
  }
}

void TMidiDeviceNotifier::Notify() {
  // exchange returns the previous flag, so any number of Notify calls made before the event loop
  // runs the queued lambda produce one DevicesChanged signal. The lambda clears the flag before
  // emitting, so a Notify made from a slot queues a new signal.
  if (pending_.exchange(true)) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        pending_.store(false);
        emit DevicesChanged();
      },
      Qt::QueuedConnection);
}

void TMidiDeviceNotifier::NotifyServerLate(bool output, bool input) {
  const unsigned bits = (output ? 1u : 0u) | (input ? 2u : 0u);
  // Bit 1 marks output and bit 2 marks input. fetch_or returns the old bits, so only the first
  // call queues the lambda. Later calls add their bits, which the lambda collects with
  // exchange(0): output and then input before the loop runs give one ServerLate(true, true).
  if (bits == 0 || latePending_.fetch_or(bits) != 0) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        const unsigned late = latePending_.exchange(0);
        emit ServerLate(late & 1u, late & 2u);
      },
      Qt::QueuedConnection);
}

TMidiDeviceNotifier& MidiDeviceNotifier() {
  // Never destroyed: backends may notify while the process ends.
  static TMidiDeviceNotifier* notifier = new TMidiDeviceNotifier;
  return *notifier;
}

void NotifyMidiDevicesChanged() { MidiDeviceNotifier().Notify(); }

TMidiSystem::TMidiSystem() {
  // Creates the notifier here, before any backend exists, so no backend's first report is what
  // constructs it.
  MidiDeviceNotifier();
  [[maybe_unused]] bool alsa = false;
#ifdef KALVEX_HAVE_ALSA
  auto alsaService = std::make_unique<TAlsaService>();
  alsa = alsaService->Available();
  AddBackend("ALSA", std::move(alsaService));
#endif
#ifdef KALVEX_HAVE_JACK
  auto jack = std::make_unique<TJackService>();
  // JACK hides its bridges to ALSA ports only when the ALSA backend is available to list them.
  // Without ALSA built in, alsa stays false.
  jack->SetAlsaListsBridgedPorts(alsa);
  AddBackend("JACK", std::move(jack));
#endif
  auto loopback = std::make_unique<TLoopbackService>();
  // backends_ owns the service; this raw pointer serves Loopback() and stays valid as long as the
  // system does.
  loopback_ = loopback.get();
  AddBackend("Loopback", std::move(loopback));
}

TMidiSystem::~TMidiSystem() = default;

void TMidiSystem::AddBackend(std::string name, std::unique_ptr<TMidiService> backend) {
  backends_.push_back({std::move(name), std::move(backend)});
}

int TMidiSystem::InGetNumDevs() {
  int n = 0;
  // Each backend's count is stored as well as summed, and Locate then uses these stored counts.
  for (auto& b : backends_) n += b.inputs = b.service->InGetNumDevs();
  return n;
}

int TMidiSystem::OutGetNumDevs() {
  int n = 0;
  for (auto& b : backends_) n += b.outputs = b.service->OutGetNumDevs();
  return n;
}

// A negative count, meaning not fetched yet, is fetched on demand. For example, with input counts
// 3 and 2, ID 4 passes the first backend (4 >= 3, leaving 1) and maps to local 1 of the second. A
// negative ID, or one past the total, gives false.
bool TMidiSystem::Locate(bool output, int id, TMidiService*& backend, int& local) {
  if (id < 0) return false;
  for (auto& b : backends_) {
    int& count = output ? b.outputs : b.inputs;
    if (count < 0) count = output ? b.service->OutGetNumDevs() : b.service->InGetNumDevs();
    const int n = count;
    if (id < n) {
      backend = b.service.get();
      local = id;
      return true;
    }
    id -= n;
  }
  return false;
}

uint32_t TMidiSystem::InGetDevCaps(int id, TMidiDeviceCaps& caps) {
  TMidiService* backend = nullptr;
  int local = 0;
  if (!Locate(false, id, backend, local)) return kMidiErrBadDeviceId;
  return backend->InGetDevCaps(local, caps);
}

uint32_t TMidiSystem::OutGetDevCaps(int id, TMidiDeviceCaps& caps) {
  // Only Name and InterfacePath are set for the mapper. The cleared path gives the mapper no
  // service tag in lists.
  if (id == kMidiMapper) {
    // The mapper stands for the first output there is: none, no mapper.
    TMidiService* first = nullptr;
    int local = 0;
    if (!Locate(true, 0, first, local)) return kMidiErrBadDeviceId;
    caps.Name = kMidiMapperName;
    caps.InterfacePath.clear();
    return kMidiNoError;
  }
  TMidiService* backend = nullptr;
  int local = 0;
  if (!Locate(true, id, backend, local)) return kMidiErrBadDeviceId;
  return backend->OutGetDevCaps(local, caps);
}

uint32_t TMidiSystem::InOpen(std::unique_ptr<TMidiInPort>& port, int id, TMidiCallback callback,
                             uintptr_t instance) {
  TMidiService* backend = nullptr;
  int local = 0;
  if (!Locate(false, id, backend, local)) return kMidiErrBadDeviceId;
  return backend->InOpen(port, local, callback, instance);
}

uint32_t TMidiSystem::OutOpen(std::unique_ptr<TMidiOutPort>& port, int id, TMidiCallback callback,
                              uintptr_t instance) {
  // The mapper is the first output there is.
  if (id == kMidiMapper) id = 0;
  TMidiService* backend = nullptr;
  int local = 0;
  if (!Locate(true, id, backend, local)) return kMidiErrBadDeviceId;
  return backend->OutOpen(port, local, callback, instance);
}

namespace {
TMidiService* g_installed = nullptr;

TMidiSystem& System() {
  static TMidiSystem system;
  return system;
}
}  // namespace

// An installed service replaces the whole system. Passing nullptr to SetMidiService brings the
// system back, and the system is built on first use.
TMidiService& MidiService() { return g_installed ? *g_installed : System(); }

void SetMidiService(TMidiService* service) { g_installed = service; }

// This always reaches the system's loopback, even while another service is installed.
TLoopbackService& LoopbackService() { return System().Loopback(); }

namespace {
template <class TDevice>
int FindIn(const std::vector<std::unique_ptr<TDevice>>& list, const std::string& name) {
  // The first device whose name matches wins; -1 means none matched.
  for (const auto& d : list)
    if (SameDeviceName(d->DisplayName(), name)) return d->DeviceID();
  return -1;
}
}  // namespace

int FindDeviceIdByName(bool output, const std::string& name) {
  if (output) {
    std::vector<std::unique_ptr<TMidiOutput>> list;
    // Passing false here, as the device list does, keeps these IDs equal to the ones that list
    // prints.
    TMidiOutput::EnumerateDevices(list, false);
    return FindIn(list, name);
  }
  std::vector<std::unique_ptr<TMidiInput>> list;
  TMidiInput::EnumerateDevices(list);
  return FindIn(list, name);
}

}  // namespace kalvex
