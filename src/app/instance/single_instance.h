#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <chrono>
#include <memory>

#include "platform/instance_lock.h"

namespace tamrik {

// One running app per user data folder. The first start holds a lock on a file
// in the folder and listens on a local socket named from the folder; a later
// start over the same folder finds the lock held, asks the holder to bring its
// window forward and ends, before it has touched the core, the system proxy or
// any store. The lock is the kernel's and goes with its process, so a killed
// holder never keeps a later start out.
class SingleInstance final : public QObject {
  Q_OBJECT
 public:
  enum class Claim {
    first,       // this process holds the folder and answers later starts
    handedOver,  // another process holds it and has brought its window forward
    unanswered,  // another process holds it but did not answer within the limit
  };

  explicit SingleInstance(QString dataFolder, QObject* parent = nullptr);
  ~SingleInstance() override;

  // Takes the folder for this process, or hands over to the process holding it,
  // waiting at most `answerLimit` for that one to answer (it answers from its
  // event loop, which may be busy a while when it is just starting itself).
  Claim claim(std::chrono::milliseconds answerLimit = std::chrono::seconds(30));

  // The local socket's name for a data folder: a digest of the user and the
  // folder's absolute path, so another user or another folder never meets it.
  static QString serverNameFor(const QString& dataFolder);
  // Where the socket lives: the user's runtime folder when there is one.
  QString serverPath() const;

 signals:
  // Another start over this folder asked for the window.
  void activationRequested();

 private:
  enum class Lock { taken, held, unavailable };
  Lock tryLock();
  void listen();
  bool askHolder(std::chrono::milliseconds limit);
  void answer(QLocalSocket* socket);

  QString m_folder;
  QString m_serverPath;
  std::unique_ptr<InstanceLock> m_lock;
  std::unique_ptr<QLocalServer> m_server;
};

}  // namespace tamrik
