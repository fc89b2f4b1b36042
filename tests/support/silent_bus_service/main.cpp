// A service that is registered on the session bus but never answers: it takes
// the name and every call to the object path (and below it), says on its output
// that a call came, and leaves the caller waiting.
//
//   silent-bus-service NAME OBJECT_PATH
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <cstdio>

namespace {

class Silent final : public QDBusVirtualObject {
 public:
  QString introspect(const QString&) const override { return {}; }
  bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
    std::printf("called %s\n", message.member().toLatin1().constData());
    std::fflush(stdout);
    return true;  // taken, and never answered
  }
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = QCoreApplication::arguments();
  if (args.size() != 3) {
    std::fprintf(stderr, "usage: silent-bus-service NAME OBJECT_PATH\n");
    return 2;
  }
  QDBusConnection bus = QDBusConnection::sessionBus();
  Silent silent;
  if (!bus.isConnected() || !bus.registerVirtualObject(args[2], &silent, QDBusConnection::SubPath) ||
      !bus.registerService(args[1])) {
    std::fprintf(stderr, "cannot take the name: %s\n", bus.lastError().message().toLocal8Bit().constData());
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  return app.exec();
}
