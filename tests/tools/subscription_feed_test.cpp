// The benchmarks' loopback subscription feed: its servers stand in for remote
// servers, which accept a connection whatever the measured process is doing.

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpSocket>
#include <thread>

#include "subscription_feed.h"

namespace {

// The thread that made the feed (in a benchmark, the window thread under
// measurement) is blocked here, running no events, while another thread connects
// to the servers again and again, each time until the feed has closed the
// connection, which it does only once it has accepted it. A listener watched by
// the blocked thread would accept none: the first connection would wait for its
// close until a limit that only a hang reaches, and so would every connection
// past a full accept queue for the connect itself.
TEST(SubscriptionFeed, ItsServersAcceptWhileTheThreadThatMadeItIsBusy) {
  tamrik::bench::SubscriptionFeed feed;
  ASSERT_NE(feed.serversPort(), 0);
  const quint16 port = feed.serversPort();
  constexpr int kConnects = 120;  // a sweep of sixty servers, two samples each
  int closedByFeed = 0;
  std::thread client([port, &closedByFeed] {
    for (int i = 0; i < kConnects; ++i) {
      QTcpSocket socket;
      socket.connectToHost(QHostAddress::LocalHost, port);
      if (!socket.waitForConnected(20000)) return;
      if (socket.state() != QAbstractSocket::UnconnectedState && !socket.waitForDisconnected(20000)) return;
      ++closedByFeed;
    }
  });
  client.join();
  EXPECT_EQ(closedByFeed, kConnects);
}

}  // namespace
