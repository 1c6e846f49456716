#pragma once
// What the kernel knows about losses that alsa-lib does not tell.
//
// How much room another sequencer client has left for incoming events. The
// kernel drops events for a client whose input pool is full, and it empties
// that client's whole queue when the client next reads: a sender that cares
// about every byte waits for room instead. alsa-lib only asks about our own
// client, so this asks the kernel directly.
#include <cstddef>

namespace kalvex {

// The free cells in the input pool of client, through the sequencer file
// descriptor seqFd; -1 when the kernel does not say (a kernel client).
int AlsaClientInputFree(int seqFd, int client);

// The cells one event takes in a client's pool: its header, and the data of
// a variable-length event (SysEx) in cells of the header's size.
constexpr int AlsaEventCells(size_t variableBytes) {
  constexpr size_t kCell = 28;  // sizeof(struct snd_seq_event)
  return 1 + static_cast<int>((variableBytes + kCell - 1) / kCell);
}

// The bytes a card's MIDI inputs lost before anyone read them: the kernel's
// raw MIDI buffer overran (a device that sends faster than the sequencer
// takes it on). Summed over the card's open inputs, as
// /proc/asound/cardN/midiD shows them; 0 where none is open.
long AlsaCardInputOverruns(int card);

}  // namespace kalvex
