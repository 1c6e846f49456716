// Apart from the rest of the backend: the kernel's header defines the same
// structures as alsa-lib's.
#include "midi/alsa/alsa_pool.h"

#include <sound/asequencer.h>
#include <sys/ioctl.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace kalvex {

// Fails the build when the kernel's event size differs from the 28-byte cell that AlsaEventCells
// counts with.
static_assert(sizeof(struct snd_seq_event) == 28);

int AlsaClientInputFree(int seqFd, int client) {
  snd_seq_client_pool info;
  std::memset(&info, 0, sizeof info);
  info.client = client;
  // Only the client number is set in the zeroed request; an ioctl error or an input pool of 0 or
  // less yields -1.
  if (ioctl(seqFd, SNDRV_SEQ_IOCTL_GET_CLIENT_POOL, &info) < 0 || info.input_pool <= 0) return -1;
  return info.input_free;
}

long AlsaCardInputOverruns(int card) {
  namespace fs = std::filesystem;
  std::error_code ec;
  long total = 0;
  // Given the error code, a card directory that cannot be read gives no entries and a total of 0,
  // not an exception.
  for (const auto& entry : fs::directory_iterator("/proc/asound/card" + std::to_string(card), ec)) {
    if (entry.path().filename().string().rfind("midi", 0) != 0) continue;
    std::ifstream file(entry.path());
    bool input = false;
    for (std::string line; std::getline(file, line);) {
      if (line.rfind("Input", 0) == 0) input = true;
      if (line.rfind("Output", 0) == 0) input = false;
      const size_t at = line.find("Overruns");
      const size_t colon = line.find(':', at);
      if (input && at != std::string::npos && colon != std::string::npos) total += std::atol(line.c_str() + colon + 1);
    }
  }
  return total;
}

}  // namespace kalvex
