#include "midi/alsa/alsa_service.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "midi/alsa/alsa_codec.h"
#include "midi/alsa/alsa_names.h"
#include "midi/alsa/alsa_pool.h"
#include "midi/midi_in_port_base.h"
#include "midi/midi_out_port_base.h"
#include "midi/midi_system.h"
#include "util/trace.h"
#include "util/clock.h"

namespace kalvex {

static_assert(kAlsaPortTypeHardware == SND_SEQ_PORT_TYPE_HARDWARE);

namespace {
constexpr const char* kClientName = "Kalvex";
// Bytes an input keeps while it has no free SysEx buffer; beyond that, input
// is dropped and reported lost.
constexpr size_t kMaxHeldBytes = 1024 * 1024;
constexpr int kPollMs = 50;
constexpr int kPollHeldMs = 2;
// The kernel's event pool was full: try again after this nap rather than spin.
constexpr int kPoolFullRetryMs = 2;
// The kernel keeps a client's incoming events in a pool of 28-byte cells (200
// by default, about 4.6 KB of SysEx): a sender that outruns our reader loses
// events there. The kernel takes at most 2000; alsa-lib reads as many events
// at once as its buffer holds.
constexpr int kInputPoolCells = 2000;
constexpr size_t kInputBufferBytes = 64 * 1024;
// Input read from the kernel in one go before it is delivered.
constexpr size_t kMaxBatchBytes = 256 * 1024;
// Below JACK's own threads (which default to 10 and up for clients) and the
// kernel's interrupt threads (50).
constexpr int kDriverPriority = 5;
// How often the overrun counts of the cards we read from are looked at.
constexpr uint32_t kOverrunCheckMs = 500;
// How long one scan serves the other direction's count.
constexpr uint32_t kFreshListMs = 1000;

// alsa-lib's own messages go to our trace, not to stderr.
void AlsaError(const char* file, int line, const char* function, int err, const char* fmt, ...) {
  char text[256];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  TraceF("ALSA: %s:%d %s: %s%s%s", file, line, function, text, err ? " " : "", err ? snd_strerror(err) : "");
}
}  // namespace

struct TAlsaService::TInputBatch {
  struct TItem {
    enum TKind { kData, kNotice, kLost } kind;
    int port;        // kData: our port it came to
    size_t offset;   // kData: where its bytes start in bytes
    size_t size;     // kData: its bytes; kLost: bytes lost at least
    snd_seq_event_t notice;  // kNotice
  };
  std::vector<TItem> items;
  std::vector<uint8_t> bytes;
};

class TAlsaInPort final : public TMidiInPortBase {
public:
  TAlsaInPort(TAlsaService& service, TMidiCallback callback, uintptr_t instance)
      : TMidiInPortBase(callback, instance, TNoBuffer::Hold), service_(service) {}
  ~TAlsaInPort() override { Close(); }

protected:
  void Detach() override { service_.DetachIn(this); }

private:
  friend class TAlsaService;
  TAlsaService& service_;
  int myPort_ = -1;
  int peerClient_ = -1;
  int peerPort_ = -1;
  int card_ = -1;
  long overrunsSeen_ = 0;  // the card's overrun count reported so far
  bool attached_ = false;
};

class TAlsaOutPort final : public TMidiOutPortBase {
public:
  TAlsaOutPort(TAlsaService& service, TMidiCallback callback, uintptr_t instance)
      : TMidiOutPortBase(callback, instance), service_(service) {}
  ~TAlsaOutPort() override { Close(); }

protected:
  void Wake() override { service_.Wake(); }
  void Detach() override { service_.DetachOut(this); }

private:
  friend class TAlsaService;
  TAlsaService& service_;
  int myPort_ = -1;
  int peerClient_ = -1;
  int peerPort_ = -1;
  bool peerUser_ = false;
  int peerRoom_ = 0;  // cells we may still fill in the peer's input pool
  bool attached_ = false;
};

TAlsaService::TAlsaService() : codec_(std::make_unique<TAlsaCodec>()), batch_(std::make_unique<TInputBatch>()) {
  snd_lib_error_set_handler(&AlsaError);
  int err = snd_seq_open(&seqIn_, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK);
  // The output client reads too: the kernel tells a port's owner when another
  // program removes one of its connections.
  if (err >= 0) err = snd_seq_open(&seqOut_, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK);
  if (err < 0) {
    TraceF("ALSA sequencer not available: %s", snd_strerror(err));
    if (seqIn_) snd_seq_close(seqIn_);
    seqIn_ = seqOut_ = nullptr;
    return;
  }
  snd_seq_set_client_name(seqIn_, kClientName);
  snd_seq_set_client_name(seqOut_, kClientName);
  if (const int r = snd_seq_set_client_pool_input(seqIn_, kInputPoolCells); r < 0)
    TraceF("ALSA: input pool not raised: %s", snd_strerror(r));
  snd_seq_set_input_buffer_size(seqIn_, kInputBufferBytes);
  if (TraceEnabled()) {
    snd_seq_client_pool_t* pool;
    snd_seq_client_pool_alloca(&pool);
    if (snd_seq_get_client_pool(seqIn_, pool) >= 0)
      TraceF("ALSA: input pool of %zu cells", snd_seq_client_pool_get_input_pool(pool));
  }
  announcePort_ = snd_seq_create_simple_port(
      seqIn_, "announce", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT,
      SND_SEQ_PORT_TYPE_APPLICATION);
  if (announcePort_ >= 0)
    snd_seq_connect_from(seqIn_, announcePort_, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE);
  pollfd pfd{};
  if (snd_seq_poll_descriptors(seqOut_, &pfd, 1, POLLOUT) == 1) seqOutFd_ = pfd.fd;
  if (pipe2(wakePipe_, O_NONBLOCK | O_CLOEXEC) != 0) wakePipe_[0] = wakePipe_[1] = -1;
  thread_ = std::thread([this] { Run(); });
}

TAlsaService::~TAlsaService() {
  if (thread_.joinable()) {
    stop_ = true;
    Wake();
    thread_.join();
  }
  if (seqIn_) snd_seq_close(seqIn_);
  if (seqOut_) snd_seq_close(seqOut_);
  for (int fd : wakePipe_)
    if (fd >= 0) close(fd);
}

void TAlsaService::Wake() {
  if (wakePipe_[1] >= 0) {
    const char c = 1;
    [[maybe_unused]] const ssize_t n = write(wakePipe_[1], &c, 1);
  }
}

void TAlsaService::Refresh() {
  inputs_.clear();
  outputs_.clear();
  if (!seqOut_) return;
  std::vector<TAlsaPortInfo> inInfo;
  std::vector<TAlsaPortInfo> outInfo;
  std::vector<bool> outHardware, outUser;
  std::vector<int> inCard;
  const int self1 = snd_seq_client_id(seqIn_);
  const int self2 = snd_seq_client_id(seqOut_);
  snd_seq_client_info_t* client;
  snd_seq_port_info_t* port;
  snd_seq_client_info_alloca(&client);
  snd_seq_port_info_alloca(&port);
  snd_seq_client_info_set_client(client, -1);
  while (snd_seq_query_next_client(seqOut_, client) >= 0) {
    const int c = snd_seq_client_info_get_client(client);
    if (c == SND_SEQ_CLIENT_SYSTEM || c == self1 || c == self2) continue;
    std::string cardName;
    const int card = snd_seq_client_info_get_card(client);
    if (card >= 0) {
      char* longName = nullptr;
      if (snd_card_get_longname(card, &longName) >= 0 && longName) {
        cardName = longName;
        free(longName);
      }
    }
    const bool kernel = snd_seq_client_info_get_type(client) == SND_SEQ_KERNEL_CLIENT;
    snd_seq_port_info_set_client(port, c);
    snd_seq_port_info_set_port(port, -1);
    while (snd_seq_query_next_port(seqOut_, port) >= 0) {
      const unsigned caps = snd_seq_port_info_get_capability(port);
      if (caps & SND_SEQ_PORT_CAP_NO_EXPORT) continue;
      TAlsaPortInfo info{c, snd_seq_port_info_get_port(port), snd_seq_client_info_get_name(client),
                         snd_seq_port_info_get_name(port), cardName};
      const unsigned readable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
      const unsigned writable = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
      if ((caps & readable) == readable) {
        inInfo.push_back(info);
        inCard.push_back(AlsaPortIsHardware(kernel, snd_seq_port_info_get_type(port)) ? card : -1);
      }
      if ((caps & writable) == writable) {
        outInfo.push_back(info);
        outHardware.push_back(AlsaPortIsHardware(kernel, snd_seq_port_info_get_type(port)));
        outUser.push_back(!kernel);
      }
    }
  }
  const auto inNames = AlsaDeviceNames(inInfo);
  const auto outNames = AlsaDeviceNames(outInfo);
  for (size_t i = 0; i < inInfo.size(); ++i)
    inputs_.push_back({inInfo[i].client, inInfo[i].port, inNames[i], false, false, inCard[i]});
  for (size_t i = 0; i < outInfo.size(); ++i)
    outputs_.push_back({outInfo[i].client, outInfo[i].port, outNames[i], outHardware[i], outUser[i]});
  freshIn_ = freshOut_ = true;
  scannedAtMs_ = TimeGetTime();
}

bool TAlsaService::TakeFreshList(bool input) {
  bool& fresh = input ? freshIn_ : freshOut_;
  const bool taken = fresh && TimeGetTime() - scannedAtMs_ < kFreshListMs;
  fresh = false;
  return taken;
}

int TAlsaService::InGetNumDevs() {
  std::lock_guard lock(mutex_);
  if (!TakeFreshList(true)) {
    Refresh();
    freshIn_ = false;
  }
  return static_cast<int>(inputs_.size());
}

int TAlsaService::OutGetNumDevs() {
  std::lock_guard lock(mutex_);
  if (!TakeFreshList(false)) {
    Refresh();
    freshOut_ = false;
  }
  return static_cast<int>(outputs_.size());
}

uint32_t TAlsaService::GetDevCaps(const std::vector<TPeer>& peers, int id, TMidiDeviceCaps& caps) {
  std::lock_guard lock(mutex_);
  if (id < 0 || id >= static_cast<int>(peers.size())) return kMidiErrBadDeviceId;
  const TPeer& p = peers[static_cast<size_t>(id)];
  caps.Name = p.name;
  caps.InterfacePath = "alsa-seq:" + std::to_string(p.client) + ":" + std::to_string(p.port);
  return kMidiNoError;
}

uint32_t TAlsaService::InGetDevCaps(int id, TMidiDeviceCaps& caps) { return GetDevCaps(inputs_, id, caps); }

uint32_t TAlsaService::OutGetDevCaps(int id, TMidiDeviceCaps& caps) { return GetDevCaps(outputs_, id, caps); }

uint32_t TAlsaService::Connect(bool input, const TPeer& peer, int& mine) {
  snd_seq_t* seq = input ? seqIn_ : seqOut_;
  if (!seq) return kMidiErrNoDriver;
  const std::string name = (input ? "Kalvex In " : "Kalvex Out ") + std::to_string(++portCounter_);
  // Our ports are no devices for other programs: patchbays, bridges to JACK
  // and PipeWire, and other Kalvex windows leave them out (a bridged port of
  // ours offered back to us would make a loop with MIDI thru).
  const unsigned caps = (input ? SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE
                               : SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ) |
                        SND_SEQ_PORT_CAP_NO_EXPORT;
  mine = snd_seq_create_simple_port(seq, name.c_str(), caps,
                                    SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
  if (mine < 0) return kMidiErrNoMemory;
  const int err = input ? snd_seq_connect_from(seq, mine, peer.client, peer.port)
                        : snd_seq_connect_to(seq, mine, peer.client, peer.port);
  if (err < 0) {
    TraceF("ALSA: cannot connect with %d:%d: %s", peer.client, peer.port, snd_strerror(err));
    snd_seq_delete_simple_port(seq, mine);
    return err == -EBUSY ? kMidiErrAllocated : kMidiErrNoDevice;
  }
  return kMidiNoError;
}

uint32_t TAlsaService::InOpen(std::unique_ptr<TMidiInPort>& port, int id, TMidiCallback callback,
                              uintptr_t instance) {
  std::lock_guard lock(mutex_);
  if (id < 0 || id >= static_cast<int>(inputs_.size())) return kMidiErrBadDeviceId;
  const TPeer peer = inputs_[static_cast<size_t>(id)];
  int mine = -1;
  if (const uint32_t result = Connect(true, peer, mine); result != kMidiNoError) return result;
  auto p = std::make_unique<TAlsaInPort>(*this, callback, instance);
  p->card_ = peer.card;
  if (peer.card >= 0) p->overrunsSeen_ = AlsaCardInputOverruns(peer.card);
  p->myPort_ = mine;
  p->peerClient_ = peer.client;
  p->peerPort_ = peer.port;
  p->attached_ = true;
  openIn_[mine] = p.get();
  port = std::move(p);
  return kMidiNoError;
}

uint32_t TAlsaService::OutOpen(std::unique_ptr<TMidiOutPort>& port, int id, TMidiCallback callback,
                               uintptr_t instance) {
  std::lock_guard lock(mutex_);
  if (id < 0 || id >= static_cast<int>(outputs_.size())) return kMidiErrBadDeviceId;
  const TPeer peer = outputs_[static_cast<size_t>(id)];
  int mine = -1;
  if (const uint32_t result = Connect(false, peer, mine); result != kMidiNoError) return result;
  auto p = std::make_unique<TAlsaOutPort>(*this, callback, instance);
  if (peer.hardware) {
    p->PaceToWire();
    TraceF("ALSA: %s (%d:%d) is hardware: output paced to the MIDI wire rate", peer.name.c_str(), peer.client,
           peer.port);
  }
  p->myPort_ = mine;
  p->peerClient_ = peer.client;
  p->peerPort_ = peer.port;
  p->peerUser_ = peer.user;
  p->attached_ = true;
  openOut_.push_back(p.get());
  port = std::move(p);
  return kMidiNoError;
}

void TAlsaService::DetachIn(TAlsaInPort* port) {
  std::lock_guard lock(mutex_);
  if (!port->attached_) return;
  port->attached_ = false;
  openIn_.erase(port->myPort_);
  snd_seq_delete_simple_port(seqIn_, port->myPort_);
}

void TAlsaService::DetachOut(TAlsaOutPort* port) {
  std::lock_guard lock(mutex_);
  if (!port->attached_) return;
  port->attached_ = false;
  openOut_.erase(std::remove(openOut_.begin(), openOut_.end(), port), openOut_.end());
  snd_seq_delete_simple_port(seqOut_, port->myPort_);
}

void TAlsaService::PeerGone(int client, int port) {
  for (auto& [mine, in] : openIn_)
    if (in->peerClient_ == client && (port < 0 || in->peerPort_ == port)) in->Disconnected();
  for (auto* out : openOut_)
    if (out->peerClient_ == client && (port < 0 || out->peerPort_ == port)) out->DeviceGone();
}

// A notice of the system client; true when the event was one.
bool TAlsaService::HandleNotice(const snd_seq_event_t& ev) {
  if (ev.source.client != SND_SEQ_CLIENT_SYSTEM) return false;
  const TAlsaNotice n = ReadAlsaNotice(ev, snd_seq_client_id(seqIn_), snd_seq_client_id(seqOut_));
  if (n.kind != TAlsaNotice::kNone && n.kind != TAlsaNotice::kUnsubscribed) freshIn_ = freshOut_ = false;
  switch (n.kind) {
    case TAlsaNotice::kNone: break;
    case TAlsaNotice::kChanged: NotifyMidiDevicesChanged(); break;
    case TAlsaNotice::kPortGone:
      PeerGone(n.client, n.port);
      NotifyMidiDevicesChanged();
      break;
    case TAlsaNotice::kClientGone:
      PeerGone(n.client, -1);
      NotifyMidiDevicesChanged();
      break;
    case TAlsaNotice::kUnsubscribed:
      // A patchbay (or aconnect -d) took our connection: for us the device is gone.
      if (n.ourClient == snd_seq_client_id(seqIn_)) {
        auto it = openIn_.find(n.ourPort);
        if (it != openIn_.end() && it->second->peerClient_ == n.client && it->second->peerPort_ == n.port)
          it->second->Disconnected();
      } else {
        for (auto* out : openOut_)
          if (out->myPort_ == n.ourPort && out->peerClient_ == n.client && out->peerPort_ == n.port)
            out->DeviceGone();
      }
      break;
  }
  return true;
}

void TAlsaService::ReadNotices() {
  for (;;) {
    snd_seq_event_t* ev = nullptr;
    const int r = snd_seq_event_input(seqOut_, &ev);
    if (r == -ENOSPC) continue;
    if (r < 0 || !ev) return;
    HandleNotice(*ev);
  }
}

int TAlsaService::EventsLost() {
  snd_seq_client_info_t* info;
  snd_seq_client_info_alloca(&info);
  if (snd_seq_get_client_info(seqIn_, info) < 0) return 0;
  const int total = snd_seq_client_info_get_event_lost(info);
  const int lost = total - eventsLost_;
  eventsLost_ = total;
  return lost;
}

// Without the lock: while the window thread holds it (a device scan takes a
// while), input still leaves the kernel's pool. The batch keeps its room
// from one read to the next.
void TAlsaService::ReadInput() {
  uint8_t buffer[16];
  while (batch_->bytes.size() < kMaxBatchBytes) {
    snd_seq_event_t* ev = nullptr;
    const int r = snd_seq_event_input(seqIn_, &ev);
    if (r == -EAGAIN || r == -EWOULDBLOCK) return;
    if (r == -ENOSPC) {
      // The kernel's input pool overran: it dropped events (each at least a
      // byte) and emptied what it held for us.
      const int lost = EventsLost();
      TraceF("ALSA: input overrun: the kernel dropped %d events", lost);
      batch_->items.push_back({TInputBatch::TItem::kLost, -1, 0, static_cast<size_t>(std::max(lost, 1)), {}});
      continue;
    }
    if (r < 0 || !ev) return;
    if (ev->source.client == SND_SEQ_CLIENT_SYSTEM) {
      batch_->items.push_back({TInputBatch::TItem::kNotice, -1, 0, 0, *ev});
      continue;
    }
    const uint8_t* data = nullptr;
    const size_t n = codec_->Decode(*ev, buffer, sizeof buffer, data);
    if (n == 0) continue;
    batch_->items.push_back({TInputBatch::TItem::kData, ev->dest.port, batch_->bytes.size(), n, {}});
    batch_->bytes.insert(batch_->bytes.end(), data, data + n);
  }
}

void TAlsaService::DeliverInput() {
  for (const TInputBatch::TItem& item : batch_->items) {
    switch (item.kind) {
      case TInputBatch::TItem::kNotice: HandleNotice(item.notice); break;
      case TInputBatch::TItem::kLost:
        for (auto& [mine, in] : openIn_) in->ReportLost(item.size);
        break;
      case TInputBatch::TItem::kData:
        if (auto it = openIn_.find(item.port); it != openIn_.end())
          it->second->DeliverOrHold(batch_->bytes.data() + item.offset, item.size, kMaxHeldBytes);
        break;
    }
  }
  batch_->items.clear();
  batch_->bytes.clear();
}

void TAlsaService::CheckCardOverruns() {
  const uint32_t now = TimeGetTime();
  if (now - overrunsCheckedAtMs_ < kOverrunCheckMs) return;
  overrunsCheckedAtMs_ = now;
  for (auto& [mine, in] : openIn_) {
    if (in->card_ < 0) continue;
    const long overruns = AlsaCardInputOverruns(in->card_);
    if (overruns > in->overrunsSeen_) {
      TraceF("ALSA: card %d lost %ld input bytes before the sequencer took them", in->card_,
             overruns - in->overrunsSeen_);
      in->ReportLost(static_cast<size_t>(overruns - in->overrunsSeen_));
    }
    in->overrunsSeen_ = overruns;  // also when the count started again
  }
}

int TAlsaService::PumpOutput() {
  int nap = kPollMs;
  for (auto* out : openOut_) {
    const int mine = out->myPort_;
    bool poolFull = false;
    out->Pump(kAlsaSysExChunk, [this, out, mine, &poolFull](const uint8_t* data, size_t size, bool sysExPiece) {
      snd_seq_event_t ev;
      if (!codec_->Encode(data, size, sysExPiece, ev)) return true;  // nothing to send
      // A program's client loses its whole queue once its pool overflows:
      // wait until it has read enough to take the event.
      const int cells = AlsaEventCells(sysExPiece ? size : 0);
      if (out->peerUser_ && out->peerRoom_ < cells) {
        const int room = AlsaClientInputFree(seqOutFd_, out->peerClient_);
        out->peerRoom_ = room < 0 ? INT32_MAX : room;
        if (out->peerRoom_ < cells) {
          poolFull = true;
          return false;
        }
      }
      snd_seq_ev_set_source(&ev, mine);
      snd_seq_ev_set_subs(&ev);
      snd_seq_ev_set_direct(&ev);
      const int r = snd_seq_event_output_direct(seqOut_, &ev);
      if (r == -EAGAIN) {  // the kernel's pool is full: later
        poolFull = true;
        out->peerRoom_ = 0;
        return false;
      }
      if (out->peerRoom_ != INT32_MAX) out->peerRoom_ -= cells;
      if (r < 0) TraceF("ALSA: event not sent: %s", snd_strerror(r));
      return true;
    });
    if (poolFull) nap = std::min(nap, kPoolFullRetryMs);
    const uint32_t paced = out->MsUntilPacerReady();
    if (paced != TMidiOutPortBase::kNoWait) nap = std::min(nap, static_cast<int>(std::max<uint32_t>(paced, 1)));
  }
  return nap;
}

void TAlsaService::Run() {
  // Where the system allows it (an audio group with a real-time limit, as
  // JACK users have), this thread runs ahead of ordinary ones: a sender that
  // outruns our reader makes the kernel drop input once our pool is full.
  sched_param param{};
  param.sched_priority = kDriverPriority;
  if (const int err = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param); err != 0)
    TraceF("ALSA: driver thread at normal priority (%s)", std::strerror(err));
  std::vector<pollfd> fds;
  for (;;) {
    if (stop_) return;
    bool holding = false;
    int nap = kPollMs;
    {
      std::lock_guard lock(mutex_);
      for (auto& [mine, in] : openIn_) {
        in->DeliverHeld();
        holding = holding || in->Holding();
      }
      // Output that waits (for the pacer, or for room in the kernel's pool)
      // goes on after a nap; waiting for POLLOUT would return at once while
      // the pacer holds bytes back.
      nap = PumpOutput();
    }
    fds.clear();
    fds.push_back({wakePipe_[0], POLLIN, 0});
    for (snd_seq_t* seq : {seqIn_, seqOut_}) {
      const int count = snd_seq_poll_descriptors_count(seq, POLLIN);
      const size_t at = fds.size();
      fds.resize(at + static_cast<size_t>(count));
      snd_seq_poll_descriptors(seq, fds.data() + at, static_cast<unsigned>(count), POLLIN);
    }
    poll(fds.data(), fds.size(), holding ? std::min(nap, kPollHeldMs) : nap);
    if (fds[0].revents & POLLIN) {
      char drain[64];
      while (read(wakePipe_[0], drain, sizeof drain) > 0) {
      }
    }
    ReadInput();
    std::lock_guard lock(mutex_);
    DeliverInput();
    ReadNotices();
    CheckCardOverruns();
  }
}

}  // namespace kalvex
