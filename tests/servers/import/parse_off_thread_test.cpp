#include <gtest/gtest.h>

#include <QThread>
#include <atomic>
#include <stdexcept>

#include "servers/import/vless_import.h"
#include "servers/import/worker/parse_off_thread.h"
#include "support/async_test.h"

using namespace tamrik;

// The parser runs on a worker thread; its servers come back to the thread that
// awaited them.
TEST(ParseOffThread, ParsesAwayFromTheAwaitingThreadAndHandsTheServersBack) {
  std::atomic<QThread*> parserThread{nullptr};
  const auto servers = test::runTask(parseServersOffThread(
      QStringLiteral("vless://u@a.example.com:443#One\nvless://u@b.example.com:443#Two\n"),
      [&](const QString& body) {
        parserThread = QThread::currentThread();
        return VlessImport::parseServers(body);
      }));
  ASSERT_EQ(servers.size(), 2);
  EXPECT_EQ(servers[1].name, QStringLiteral("Two"));
  EXPECT_NE(parserThread.load(), nullptr);
  EXPECT_NE(parserThread.load(), QThread::currentThread());
  // The default parser is the importer's, and a parser that throws gives nothing.
  EXPECT_EQ(test::runTask(parseServersOffThread(QStringLiteral("vless://u@a.example.com:443#One"))).size(), 1);
  EXPECT_TRUE(test::runTask(parseServersOffThread(QStringLiteral("x"), [](const QString&) -> QList<Server> {
                throw std::runtime_error("broken");
              })).isEmpty());
}
