#include "support/loopback_ports.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace tamrik::test {

namespace {

// Above the product's own port ranges, which tests that hold real product ports use.
constexpr int kLowestPort = 20000;

// The host's ephemeral range, first and last port; Linux's defaults when unreadable.
std::pair<int, int> ephemeralPorts() {
  QFile file(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
  if (file.open(QIODevice::ReadOnly)) {
    const QList<QByteArray> fields = file.readAll().simplified().split(' ');
    bool lowOk = false;
    bool highOk = false;
    const int low = fields.value(0).toInt(&lowOk);
    const int high = fields.value(1).toInt(&highOk);
    if (lowOk && highOk && low <= high) return {low, high};
  }
  return {32768, 60999};
}

// The bases of all blocks, on one grid every process agrees on.
std::vector<int> blockBases() {
  const auto [ephemeralLow, ephemeralHigh] = ephemeralPorts();
  std::vector<int> bases;
  const int width = LoopbackPortBlock::kMaxWidth;
  for (int base = kLowestPort; base + width - 1 <= 65535; base += width) {
    const int last = base + width - 1;
    if (last < ephemeralLow || base > ephemeralHigh) bases.push_back(base);
  }
  return bases;
}

bool noListenerOn(int base, int width) {
  for (int port = base; port < base + width; ++port) {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, static_cast<quint16>(port))) return false;
  }
  return true;
}

}  // namespace

LoopbackPortBlock::LoopbackPortBlock(int width) : m_width(std::clamp(width, 1, kMaxWidth)) {
  const QString lockDir = QDir(QDir::tempPath()).filePath(QStringLiteral("tamrik-test-ports"));
  QDir().mkpath(lockDir);
  const std::vector<int> bases = blockBases();
  if (bases.empty()) return;
  // Start anywhere, so processes starting together rarely try the same locks.
  const auto first = static_cast<size_t>(QRandomGenerator::global()->bounded(static_cast<quint32>(bases.size())));
  for (size_t i = 0; i < bases.size(); ++i) {
    const int base = bases[(first + i) % bases.size()];
    const QByteArray path = QFile::encodeName(QDir(lockDir).filePath(QStringLiteral("%1.lock").arg(base)));
    // Not inherited: a core started by the test must not keep the block held.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) continue;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !noListenerOn(base, m_width)) {
      ::close(fd);
      continue;
    }
    m_base = base;
    m_lockFd = fd;
    return;
  }
}

LoopbackPortBlock::~LoopbackPortBlock() {
  if (m_lockFd >= 0) ::close(m_lockFd);
}

}  // namespace tamrik::test
