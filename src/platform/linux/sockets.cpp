/*
 * Reports how many sent bytes the peer has not yet acknowledged, using SIOCOUTQ; zero when
 * unknown.
 */
#include <linux/sockios.h>
#include <sys/ioctl.h>

#include "platform/host.h"

namespace tamrik {

qint64 unacknowledgedSentBytes(qintptr socketDescriptor) {
  int queued = 0;
  if (socketDescriptor >= 0 && ::ioctl(int(socketDescriptor), SIOCOUTQ, &queued) == 0) return queued;
  return 0;
}

}  // namespace tamrik
