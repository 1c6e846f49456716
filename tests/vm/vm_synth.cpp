// The synth's side of the USB MIDI gadget in the test VM, and a few peers
// that need more control than the ALSA utilities give:
//   vm_synth dx7 FILE                      writes a 16-bank DX7 dump (65664 bytes)
//   vm_synth play DEVICE FILE RATE         writes FILE to a raw MIDI device at RATE bytes/s
//   vm_synth answer DEVICE FILE RATE MS    waits (MS at most) for a SysEx message
//                                          at DEVICE, then plays FILE
//   vm_synth seqblast CLIENT:PORT FILE     sends FILE's SysEx to a sequencer port
//                                          in 256-byte events, all at once
//   vm_synth record DEVICE FILE MS         records what arrives at a raw MIDI device
//                                          (hw:C,D) until MS without a byte
// RATE 0: as fast as the device takes it. record reads with a large buffer:
// the gadget's default of 4096 bytes overflows when the host writes a burst
// at USB speed and the reader is a moment late (amidi -r lost 8 of 16416
// bytes so), which is the stand-in's loss, not the sender's.
#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::vector<unsigned char> ReadFile(const char* name) {
  std::ifstream f(name, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

int Dx7(const char* name) {
  std::vector<unsigned char> all;
  for (int bank = 0; bank < 16; ++bank) {
    std::vector<unsigned char> m = {0xF0, 0x43, 0x00, 0x09, 0x20, 0x00};
    unsigned sum = 0;
    for (int i = 0; i < 4096; ++i) {
      const unsigned char b = static_cast<unsigned char>((i * 7 + bank * 13 + i / 128) & 0x7F);
      m.push_back(b);
      sum += b;
    }
    m.push_back(static_cast<unsigned char>((128 - (sum & 0x7F)) & 0x7F));
    m.push_back(0xF7);
    all.insert(all.end(), m.begin(), m.end());
  }
  std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(all.data()), static_cast<std::streamsize>(all.size()));
  return 0;
}

// Pieces of 32 bytes on a timer, as a synth's UART would hand them on.
int Play(int fd, const std::vector<unsigned char>& data, double rate) {
  constexpr size_t kPiece = 32;
  const auto start = Clock::now();
  for (size_t at = 0; at < data.size();) {
    if (rate > 0) {
      const auto due = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(at / rate));
      std::this_thread::sleep_until(due);
    }
    const size_t n = std::min(kPiece, data.size() - at);
    const ssize_t w = write(fd, data.data() + at, n);
    if (w < 0) {
      if (errno == EAGAIN || errno == EINTR) continue;
      std::perror("vm_synth: write");
      return 1;
    }
    at += static_cast<size_t>(w);
  }
  return 0;
}

int Answer(int fd, const std::vector<unsigned char>& reply, double rate, int ms) {
  const auto until = Clock::now() + std::chrono::milliseconds(ms);
  bool inSysEx = false;
  while (Clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    unsigned char buf[256];
    const ssize_t n = read(fd, buf, sizeof buf);
    for (ssize_t i = 0; i < n; ++i) {
      if (buf[i] == 0xF0) inSysEx = true;
      if (buf[i] == 0xF7 && inSysEx) return Play(fd, reply, rate);
    }
  }
  std::fprintf(stderr, "vm_synth: no request came\n");
  return 1;
}

int SeqBlast(const char* address, const std::vector<unsigned char>& data) {
  snd_seq_t* seq = nullptr;
  if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0) return 1;
  snd_seq_set_client_name(seq, "vm_synth blast");
  const int port = snd_seq_create_simple_port(seq, "out", SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
                                              SND_SEQ_PORT_TYPE_APPLICATION);
  snd_seq_addr_t dest;
  if (snd_seq_parse_address(seq, &dest, address) < 0 || snd_seq_connect_to(seq, port, dest.client, dest.port) < 0) {
    std::fprintf(stderr, "vm_synth: cannot connect to %s\n", address);
    return 1;
  }
  // Many events to one write: the kernel hands them on in one go, with no
  // time for a device to take anything away in between.
  snd_seq_set_output_buffer_size(seq, data.size() * 2);
  for (size_t at = 0; at < data.size(); at += 256) {
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    snd_seq_ev_set_source(&ev, port);
    snd_seq_ev_set_subs(&ev);
    snd_seq_ev_set_direct(&ev);
    snd_seq_ev_set_sysex(&ev, static_cast<unsigned>(std::min<size_t>(256, data.size() - at)),
                         const_cast<unsigned char*>(data.data() + at));
    while (snd_seq_event_output(seq, &ev) == -EAGAIN) snd_seq_drain_output(seq);
  }
  while (snd_seq_drain_output(seq) > 0) {
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  snd_seq_close(seq);
  return 0;
}

int Record(const char* device, const char* name, int idleMs) {
  snd_rawmidi_t* in = nullptr;
  if (snd_rawmidi_open(&in, nullptr, device, SND_RAWMIDI_NONBLOCK) < 0) {
    std::fprintf(stderr, "vm_synth: cannot open %s\n", device);
    return 1;
  }
  snd_rawmidi_params_t* params;
  snd_rawmidi_params_alloca(&params);
  snd_rawmidi_params_current(in, params);
  snd_rawmidi_params_set_buffer_size(in, params, 1 << 20);
  snd_rawmidi_params(in, params);
  std::ofstream out(name, std::ios::binary);
  auto last = Clock::now();
  bool any = false;
  for (;;) {
    unsigned char buf[4096];
    const ssize_t n = snd_rawmidi_read(in, buf, sizeof buf);
    if (n > 0) {
      out.write(reinterpret_cast<const char*>(buf), n);
      out.flush();
      last = Clock::now();
      any = true;
      continue;
    }
    // Before the first byte, the wait is twice as long.
    if (Clock::now() - last > std::chrono::milliseconds(any ? idleMs : 2 * idleMs)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  snd_rawmidi_close(in);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "dx7" && argc == 3) return Dx7(argv[2]);
  if (mode == "seqblast" && argc == 4) return SeqBlast(argv[2], ReadFile(argv[3]));
  if (mode == "record" && argc == 5) return Record(argv[2], argv[3], std::atoi(argv[4]));
  if ((mode == "play" && argc == 5) || (mode == "answer" && argc == 6)) {
    const int fd = open(argv[2], O_RDWR);
    if (fd < 0) {
      std::perror(argv[2]);
      return 1;
    }
    const auto data = ReadFile(argv[3]);
    const double rate = std::atof(argv[4]);
    return mode == "play" ? Play(fd, data, rate) : Answer(fd, data, rate, std::atoi(argv[5]));
  }
  std::fprintf(stderr, "usage: vm_synth dx7 FILE | play DEVICE FILE RATE | answer DEVICE FILE RATE MS | seqblast C:P FILE | record DEVICE FILE MS\n");
  return 2;
}
