// Serves generated subscriptions on loopback for whole-process import timings:
// prints its port, then answers GET /sub/N with a base64 body of N links until
// it is ended.
//   tamrik-bench-feed
#include <QCoreApplication>
#include <cstdio>

#include "../subscription_feed.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  tamrik::bench::SubscriptionFeed feed;
  if (feed.port() == 0) {
    std::fprintf(stderr, "tamrik-bench-feed: cannot listen on loopback\n");
    return 1;
  }
  std::printf("%u\n", unsigned(feed.port()));
  std::fflush(stdout);
  return app.exec();
}
