#include <gtest/gtest.h>

#include "support/http_test_server.h"
#include "ui/map/home_map_item.h"

namespace {

// Every map this suite creates (the home page's too) fetches only from loopback:
// tiles from a port nobody listens on, no location lookup, no disk cache.
class LoopbackMapEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    const QString closed = QStringLiteral("http://127.0.0.1:%1").arg(tamrik::test::HttpTestServer::closedPort());
    tamrik::map::HomeMapItem::setDefaultEndpoints(
        {closed + QStringLiteral("/{s}/dark_nolabels/{z}/{x}/{y}{r}.png"), {}, QString()});
  }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new LoopbackMapEnvironment);

}  // namespace
