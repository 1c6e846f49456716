// Apart from the rest of the backend: the kernel's header defines the same
// structures as alsa-lib's.
#include "midi/alsa/alsa_pool.h"

#include <sound/asequencer.h>
#include <sys/ioctl.h>

#include <cstring>

namespace kalvex {

static_assert(sizeof(struct snd_seq_event) == 28);

int AlsaClientInputFree(int seqFd, int client) {
  snd_seq_client_pool info;
  std::memset(&info, 0, sizeof info);
  info.client = client;
  if (ioctl(seqFd, SNDRV_SEQ_IOCTL_GET_CLIENT_POOL, &info) < 0 || info.input_pool <= 0) return -1;
  return info.input_free;
}

}  // namespace kalvex
