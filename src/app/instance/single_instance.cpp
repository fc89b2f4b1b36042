#include "app/instance/single_instance.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <cstdio>

#include "platform/host.h"

namespace tamrik {

namespace {

const QString kLockFileName = QStringLiteral("tamrik.lock");
constexpr QByteArrayView kActivate = "activate\n";
constexpr QByteArrayView kActivated = "ok\n";
// Longer than either line; nothing longer is read.
constexpr qint64 kMaxLine = 64;
// A start that finds the lock held but nobody listening yet (the holder is a
// moment into its own start, or just ended) tries again this often.
constexpr std::chrono::milliseconds kRetryPause{50};
// A connection that never says what it wants is dropped after this.
constexpr std::chrono::milliseconds kIdleConnectionLimit{5000};
// Longest socket path the system takes, with room to spare.
constexpr qsizetype kMaxSocketPath = 100;

std::chrono::milliseconds left(const QDeadlineTimer& deadline) {
  return std::chrono::milliseconds(qMax<qint64>(0, deadline.remainingTime()));
}

}  // namespace

SingleInstance::SingleInstance(QString dataFolder, QObject* parent)
    : QObject(parent), m_folder(QFileInfo(dataFolder).absoluteFilePath()) {
  const QString name = serverNameFor(m_folder);
  const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  const QString inRuntime = runtime.isEmpty() ? QString() : QDir(runtime).filePath(name);
  // Without a runtime folder (or with one too deep for a socket path), Qt puts a
  // bare name into the temporary folder; the socket is made owner-only either way.
  m_serverPath = !inRuntime.isEmpty() && inRuntime.size() <= kMaxSocketPath ? inRuntime : name;
}

SingleInstance::~SingleInstance() {
  if (m_server) m_server->close();
  m_lock.reset();
}

QString SingleInstance::serverNameFor(const QString& dataFolder) {
  const QString folder = QDir::cleanPath(QFileInfo(dataFolder).absoluteFilePath());
  const QByteArray digest =
      QCryptographicHash::hash((hostUserTag() + u'\n' + folder).toUtf8(), QCryptographicHash::Sha256).toHex().left(32);
  return QStringLiteral("tamrik-") + QString::fromLatin1(digest);
}

QString SingleInstance::serverPath() const { return m_serverPath; }

SingleInstance::Claim SingleInstance::claim(std::chrono::milliseconds answerLimit) {
  const QDeadlineTimer deadline(answerLimit);
  for (;;) {
    switch (tryLock()) {
      case Lock::taken: listen(); return Claim::first;
      case Lock::unavailable: return Claim::first;
      case Lock::held: break;
    }
    if (askHolder(left(deadline))) return Claim::handedOver;
    if (deadline.hasExpired()) return Claim::unanswered;
    QThread::msleep(static_cast<unsigned long>(qMin(kRetryPause, left(deadline)).count()));
  }
}

SingleInstance::Lock SingleInstance::tryLock() {
  if (!QDir().mkpath(m_folder)) {
    std::fprintf(stderr, "tamrik: cannot create %s; starting without the one-instance check\n",
                 qPrintable(QDir::toNativeSeparators(m_folder)));
    return Lock::unavailable;
  }
  const QString path = QDir(m_folder).filePath(kLockFileName);
  auto lock = std::make_unique<InstanceLock>();
  switch (lock->tryTake(path)) {
    case InstanceLock::Outcome::taken: m_lock = std::move(lock); return Lock::taken;
    case InstanceLock::Outcome::held: return Lock::held;
    case InstanceLock::Outcome::cannotOpen:
      std::fprintf(stderr, "tamrik: cannot open %s; starting without the one-instance check\n", qPrintable(path));
      return Lock::unavailable;
    case InstanceLock::Outcome::cannotLock: break;
  }
  std::fprintf(stderr, "tamrik: cannot lock %s; starting without the one-instance check\n", qPrintable(path));
  return Lock::unavailable;
}

void SingleInstance::listen() {
  const QString path = serverPath();
  // Whatever socket is there belongs to an earlier holder of the lock, now gone.
  QLocalServer::removeServer(path);
  m_server = std::make_unique<QLocalServer>();
  m_server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!m_server->listen(path)) {
    std::fprintf(stderr, "tamrik: later starts cannot reach this one (%s)\n", qPrintable(m_server->errorString()));
    return;
  }
  connect(m_server.get(), &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) answer(socket);
  });
}

void SingleInstance::answer(QLocalSocket* socket) {
  connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
  QTimer::singleShot(kIdleConnectionLimit, socket, &QObject::deleteLater);
  connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
    if (!socket->canReadLine()) {
      if (socket->bytesAvailable() > kActivate.size()) socket->abort();
      return;
    }
    const QByteArray line = socket->readLine(kMaxLine);
    if (line != kActivate) {
      socket->abort();
      return;
    }
    socket->write(kActivated.data(), kActivated.size());
    socket->flush();
    socket->disconnectFromServer();
    emit activationRequested();
  });
}

bool SingleInstance::askHolder(std::chrono::milliseconds limit) {
  const QDeadlineTimer deadline(limit);
  QLocalSocket socket;
  socket.connectToServer(serverPath());
  if (!socket.waitForConnected(static_cast<int>(left(deadline).count()))) return false;
  socket.write(kActivate.data(), kActivate.size());
  if (!socket.waitForBytesWritten(static_cast<int>(left(deadline).count()))) return false;
  while (!socket.canReadLine()) {
    if (deadline.hasExpired() || !socket.waitForReadyRead(static_cast<int>(left(deadline).count()))) return false;
  }
  return socket.readLine(kMaxLine) == kActivated;
}

}  // namespace tamrik
