// End to end through the ALSA sequencer, where there is one (/dev/snd/seq):
// a second sequencer client is the device. Skipped, saying why, elsewhere.
#include <gtest/gtest.h>

#include <alsa/asoundlib.h>
#include <unistd.h>

#include <atomic>
#include <QSignalSpy>
#include <chrono>
#include <thread>
#include <vector>

#include "midi/midi_input.h"
#include "midi/midi_output.h"
#include "midi/midi_system.h"
#include "tests/midi/midi_test_util.h"

namespace kalvex {
namespace {

using test::PatternSysEx;
using test::WaitUntil;

// A sequencer client with one port that both takes and sends events.
class TAlsaPeer {
public:
  // Opens a duplex client with a single port that is subscribable for reading and for writing, so
  // that both a TMidiInput and a TMidiOutput of ours can connect to it. Returns false if the
  // sequencer cannot be opened or the port cannot be created.
  bool Open() {
    if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, 0) < 0) return false;
    snd_seq_set_client_name(seq_, "Kalvex Test Synth");
    port_ = snd_seq_create_simple_port(seq_, "Kalvex Test Synth Port",
                                       SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ | SND_SEQ_PORT_CAP_WRITE |
                                           SND_SEQ_PORT_CAP_SUBS_WRITE,
                                       SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    return port_ >= 0;
  }
  ~TAlsaPeer() {
    if (seq_) snd_seq_close(seq_);
  }
  // Removes the port while the client stays open, so the port leaves the device lists just as an
  // unplugged device's would; port_ becomes -1 afterwards.
  void DeletePort() {
    snd_seq_delete_simple_port(seq_, port_);
    port_ = -1;
  }
  // Sends SysEx in events of 256 bytes, as hardware input comes.
  void SendSysEx(const std::vector<uint8_t>& data) {
    // Every event carries at most 256 bytes, and the min keeps the last piece short: 65536 bytes
    // make 256 full events, while 300 bytes would make one event of 256 and one of 44.
    for (size_t at = 0; at < data.size(); at += 256) {
      snd_seq_event_t ev;
      snd_seq_ev_clear(&ev);
      snd_seq_ev_set_source(&ev, port_);
      // Addressed to every subscriber, meaning our connected input, and sent directly rather than
      // through a queue, so each event is delivered at once.
      snd_seq_ev_set_subs(&ev);
      snd_seq_ev_set_direct(&ev);
      // The const_cast is needed because the ALSA setter takes a non-const pointer.
      snd_seq_ev_set_sysex(&ev, static_cast<unsigned>(std::min<size_t>(256, data.size() - at)),
                           const_cast<uint8_t*>(data.data() + at));
      snd_seq_event_output_direct(seq_, &ev);
    }
  }
  void SendNote(uint8_t note) {
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    snd_seq_ev_set_source(&ev, port_);
    snd_seq_ev_set_subs(&ev);
    snd_seq_ev_set_direct(&ev);
    snd_seq_ev_set_noteon(&ev, 0, note, 100);
    snd_seq_event_output_direct(seq_, &ev);
  }
  // Collects the SysEx bytes that arrive until size of them are there.
  std::vector<uint8_t> ReceiveSysEx(size_t size, int timeoutMs) {
    std::vector<uint8_t> got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Non-blocking, so snd_seq_event_input returns at once when nothing is waiting and the loop
    // can still notice the deadline.
    snd_seq_nonblock(seq_, 1);
    while (got.size() < size && std::chrono::steady_clock::now() < until) {
      snd_seq_event_t* ev = nullptr;
      // With no event (a negative result or a null pointer), it sleeps a millisecond and polls
      // again until size bytes have arrived or time is up.
      if (snd_seq_event_input(seq_, &ev) < 0 || !ev) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      // Events of other types are dropped; SysEx payloads are appended in arrival order. On a
      // timeout the result is shorter than size, and the caller's comparison then fails.
      if (ev->type == SND_SEQ_EVENT_SYSEX) {
        const auto* p = static_cast<const uint8_t*>(ev->data.ext.ptr);
        got.insert(got.end(), p, p + ev->data.ext.len);
      }
    }
    return got;
  }

private:
  snd_seq_t* seq_ = nullptr;
  int port_ = -1;
};

class AlsaEndToEnd : public ::testing::Test {
protected:
  void SetUp() override {
    // The sequencer device must be both readable and writable, because the peer opens it duplex;
    // without that access the whole fixture skips instead of failing.
    if (::access("/dev/snd/seq", R_OK | W_OK) != 0)
      GTEST_SKIP() << "no ALSA sequencer here (/dev/snd/seq; modprobe snd-seq); ALSA tests skipped";
    ASSERT_TRUE(peer.Open());
  }
  template <class TDevice>
  int Find() {
    int id = -1;
    WaitUntil([&] { return (id = FindDeviceIdByName(std::is_same_v<TDevice, TMidiOutput>, kName)) >= 0; });
    return id;
  }
  static constexpr const char* kName = "Kalvex Test Synth Port";
  TAlsaPeer peer;
};

TEST_F(AlsaEndToEnd, SixtyFourKilobytesOutByteExact) {
  TMidiOutput out;
  out.SetDeviceID(Find<TMidiOutput>());
  ASSERT_GE(out.DeviceID(), 0) << "the peer's port is not listed";
  out.Open();
  const auto dump = PatternSysEx(65536, 9);
  ASSERT_TRUE(out.SendLong(dump.data(), static_cast<int>(dump.size())));
  // The peer collects for up to 20 s; the comparison that follows is byte for byte, so a missing,
  // doubled or reordered piece fails the test.
  const auto received = peer.ReceiveSysEx(dump.size(), 20000);
  EXPECT_TRUE(received == dump) << received.size() << " of " << dump.size() << " bytes";
  // Once everything is delivered, the output must also have given back all of its pending long
  // buffers.
  EXPECT_TRUE(WaitUntil([&] { return out.PendingLongCount() == 0; }));
}

// The peer sends as fast as the kernel takes it, far beyond the wire rate:
// our reader races it for the kernel's pool of about 46 KB.
TEST_F(AlsaEndToEnd, SixtyFourKilobytesInByteExact) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer build reads too slowly to race a sender that never pauses; the plain build is tested";
#endif
  const auto dump = PatternSysEx(65536, 9);
  TMidiInput in;
  in.SetDeviceID(Find<TMidiInput>());
  std::vector<uint8_t> arrived;
  // Each call drains every queued event; only SysEx bytes are kept, in order.
  in.OnDataAvailable = [&](TMidiInput& s) {
    while (auto e = s.ReadEvent())
      if (e->SysExLength > 0) arrived.insert(arrived.end(), e->SysExData.get(), e->SysExData.get() + e->SysExLength);
  };
  in.Open();
  in.Start();
  peer.SendSysEx(dump);
  // Up to 20 s for all 65536 bytes to arrive, then an exact comparison.
  EXPECT_TRUE(WaitUntil([&] { return arrived.size() >= dump.size(); }, 20000)) << arrived.size();
  EXPECT_TRUE(arrived == dump);
}

TEST_F(AlsaEndToEnd, APortThatVanishesClosesOurInputAndNotifies) {
  TMidiInput in;
  in.SetDeviceID(Find<TMidiInput>());
  // The handler only drains the queue, so that incoming events do not pile up.
  in.OnDataAvailable = [](TMidiInput& s) { while (s.ReadEvent()) {} };
  in.Open();
  in.Start();
  // The spy is attached before the port is deleted, so the notification cannot be missed.
  QSignalSpy changed(&MidiDeviceNotifier(), &TMidiDeviceNotifier::DevicesChanged);
  peer.DeletePort();
  EXPECT_TRUE(WaitUntil([&] { return changed.count() > 0; }));
  EXPECT_TRUE(WaitUntil([&] {
    // The input closes only when CloseIfDisconnected is called, so each poll calls it before
    // checking IsOpen.
    in.CloseIfDisconnected();
    return !in.IsOpen();
  }));
  EXPECT_EQ(FindDeviceIdByName(false, kName), -1);
}

// A reader that falls behind loses events in the kernel (-ENOSPC): never in
// silence.
TEST_F(AlsaEndToEnd, InputTheKernelDroppedIsReportedLost) {
  TMidiInput in;
  in.SetDeviceID(Find<TMidiInput>());
  int received = 0, overflows = 0;
  in.OnOverflow = [&](TMidiInputBase&) { ++overflows; };
  in.OnDataAvailable = [&](TMidiInput& s) {
    while (s.ReadEvent()) ++received;
  };
  in.Open();
  in.Start();
  constexpr int kNotes = 20000;
  // i & 0x7F keeps every note in 0..127. 20000 notes are sent without a pause, more than a slow
  // reader keeps up with.
  for (int i = 0; i < kNotes; ++i) peer.SendNote(static_cast<uint8_t>(i & 0x7F));
  // The result of the wait is ignored on purpose: the test passes if every note arrived, or if at
  // least one overflow was reported.
  WaitUntil([&] { return received >= kNotes; }, 5000);
  EXPECT_TRUE(received == kNotes || overflows > 0) << received << " of " << kNotes << " and no report";
}

}  // namespace
}  // namespace kalvex
