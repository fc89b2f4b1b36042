#include "ui/home/page_flows.h"

#include <chrono>
#include <exception>

#include "common/async.h"
#include "ui/home/home_rules.h"

namespace tamrik::ui {

using namespace std::chrono_literals;

namespace {
// How long a refresh waits for the stored server ids before it falls back to
// the newest address.
constexpr auto kServerIdsLimit = 5s;
}  // namespace

QCoro::Task<> PageFlows::toggleConnection(QPointer<QObject> page, QPointer<ControllerPort> port,
                                          std::function<void(const QString&, bool)> failed) {
  if (!port) co_return;
  const auto text = co_await port->toggleConnection();
  if (!page || !text || text->isEmpty()) co_return;
  failed(*text, text->toLower().contains(QStringLiteral("via get proxy")));
}

QCoro::Task<> PageFlows::refreshSubscription(QPointer<QObject> page, QPointer<ControllerPort> port,
                                             QStringList candidates, QList<Server> shown,
                                             std::function<void(const QString&)> showResult,
                                             std::function<void()> finished, bool atStart) {
  QMap<QString, QStringList> storedIds;
  std::exception_ptr failure;
  ImportResult result;
  // The stored ids only tell addresses apart by the servers shown: with one
  // address, or nothing shown (as at start-up), the newest address is the choice
  // anyway, and the ids of a large subscription are not read for nothing.
  const bool idsDecide = !atStart && candidates.size() > 1 && !shown.isEmpty();
  if (port && idsDecide) {
    try {
      auto read = port->subscriptionServerIds();
      storedIds = co_await withTimeout(std::move(read), kServerIdsLimit);
    } catch (...) {
      storedIds.clear();  // the newest address is then the best guess
    }
  }
  if (port && atStart) {
    // A start brings back every stored subscription, one after the other (each
    // bounded as any import is), so that each shows in its group again. The
    // message is the first failure's, or else the last import's.
    std::optional<ImportResult> failed;
    for (const QString& url : std::as_const(candidates)) {
      if (!port) break;
      try {
        ImportResult one = co_await port->importAtStart(url);
        if (!one.success && !failed) failed = one;
        result = one;
      } catch (...) {
        if (!failure) failure = std::current_exception();
      }
    }
    if (failed) result = *failed;
  } else if (port) {
    const QString url = chooseRefreshUrl(candidates, shown, storedIds);
    try {
      result = co_await port->importVlessSourceDetailed(url);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (!page) co_return;
  if (!failure && port) showResult(result.message);
  finished();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace tamrik::ui
