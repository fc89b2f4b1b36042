#include "support/loopback_ports.h"

#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>

namespace tamrik::test {

int freeLoopbackRangeBase(int width) {
  for (int tries = 0; tries < 50; ++tries) {
    const int base = 21000 + static_cast<int>(QRandomGenerator::global()->bounded(30000));
    bool free = true;
    for (int port = base; port < base + width && free; ++port) {
      QTcpServer probe;
      free = probe.listen(QHostAddress::LocalHost, static_cast<quint16>(port));
    }
    if (free) return base;
  }
  return 0;
}

}  // namespace tamrik::test
