#pragma once

#include <QCoro/QCoroSignal>
#include <QCoro/QCoroTask>
#include <QString>
#include <algorithm>
#include <exception>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "common/async.h"
#include "common/errors.h"

namespace tamrik {

class ProviderContainer;

namespace detail {

// What both kinds of provider hold: a name, how to build the service, and how to
// let it go when the container ends.
template <typename T, typename FactoryT>
class ProviderSpec {
 public:
  using Factory = FactoryT;
  using Dispose = std::function<void(T&)>;
  ProviderSpec(QString name, Factory factory, Dispose dispose = {})
      : m_name(std::move(name)), m_factory(std::move(factory)), m_dispose(std::move(dispose)) {}
  const QString& name() const { return m_name; }
  const Factory& factory() const { return m_factory; }
  const Dispose& dispose() const { return m_dispose; }

 private:
  QString m_name;
  Factory m_factory;
  Dispose m_dispose;
};

}  // namespace detail

// A service built synchronously on first read and kept for the container's life.
template <typename T>
class Provider : public detail::ProviderSpec<T, std::function<std::shared_ptr<T>(ProviderContainer&)>> {
 public:
  using detail::ProviderSpec<T, std::function<std::shared_ptr<T>(ProviderContainer&)>>::ProviderSpec;
};

// A service built asynchronously on first read. Every reader awaits the same
// build; a build failure reaches every reader, and nothing retries it.
template <typename T>
class AsyncProvider
    : public detail::ProviderSpec<T, std::function<QCoro::Task<std::shared_ptr<T>>(ProviderContainer&)>> {
 public:
  using detail::ProviderSpec<T, std::function<QCoro::Task<std::shared_ptr<T>>(ProviderContainer&)>>::ProviderSpec;
};

namespace detail {

struct ProviderEntry {
  enum class State { idle, building, done, failed };
  QString name;
  State state = State::idle;
  std::shared_ptr<void> value;
  std::exception_ptr error;
  Latch finished;
  std::function<void()> dispose;
  // Entries this one's build is waiting for right now (to find cycles).
  std::vector<ProviderEntry*> waitingOn;
  // A test's replacement for the provider's own factory.
  std::function<std::shared_ptr<void>(ProviderContainer&)> syncOverride;
  std::function<QCoro::Task<std::shared_ptr<void>>(ProviderContainer&)> asyncOverride;
};

}  // namespace detail

// Holds every shared service of the run. Nothing is built when the container is
// created; each provider builds on first read, once. Reading a provider whose
// build is already reading it (directly or through others) is a cycle and throws
// instead of waiting for itself. Dispose hooks run once, newest service first,
// when the container is disposed or destroyed.
//
// Owned by main() and destroyed before the application object, so services that
// hold Qt objects go while Qt is still there.
class ProviderContainer {
 public:
  ProviderContainer() = default;
  ProviderContainer(const ProviderContainer&) = delete;
  ProviderContainer& operator=(const ProviderContainer&) = delete;
  ~ProviderContainer();

  template <typename T>
  std::shared_ptr<T> read(const Provider<T>& provider);

  template <typename T>
  QCoro::Task<std::shared_ptr<T>> readAsync(const AsyncProvider<T>& provider);

  // Replacements, before the first read (tests).
  template <typename T>
  void overrideWithValue(const Provider<T>& provider, std::shared_ptr<T> value);
  template <typename T>
  void overrideWithValue(const AsyncProvider<T>& provider, std::shared_ptr<T> value);
  template <typename T>
  void overrideWith(const Provider<T>& provider, typename Provider<T>::Factory factory);
  template <typename T>
  void overrideWith(const AsyncProvider<T>& provider, typename AsyncProvider<T>::Factory factory);

  // Whether the provider has been built (successfully or not).
  bool isBuilt(const void* provider) const;

  // Runs the dispose hooks of everything built, newest first; later reads fail.
  void dispose();
  bool isDisposed() const { return m_disposed; }

 private:
  using Entry = detail::ProviderEntry;
  std::shared_ptr<Entry> entryFor(const void* key, const QString& name);
  void checkCycle(Entry* caller, Entry* target) const;
  bool reaches(const Entry* from, const Entry* to, int depth) const;
  [[noreturn]] void throwCycle(const Entry* target) const;
  void throwIfDisposed(const QString& name) const;
  void remember(const std::shared_ptr<Entry>& entry, std::function<void()> hook);
  static QCoro::Task<> runAsyncBuild(ProviderContainer* container, std::shared_ptr<Entry> entry,
                                     QCoro::Task<std::shared_ptr<void>> build);

  std::unordered_map<const void*, std::shared_ptr<Entry>> m_entries;
  std::vector<std::shared_ptr<Entry>> m_built;  // in build order, for dispose
  Entry* m_current = nullptr;                   // the build running synchronously now
  bool m_disposed = false;
};

template <typename T>
std::shared_ptr<T> ProviderContainer::read(const Provider<T>& provider) {
  throwIfDisposed(provider.name());
  auto entry = entryFor(&provider, provider.name());
  if (entry->state == Entry::State::done) return std::static_pointer_cast<T>(entry->value);
  if (entry->state == Entry::State::failed) std::rethrow_exception(entry->error);
  if (entry->state == Entry::State::building) throwCycle(entry.get());
  entry->state = Entry::State::building;
  Entry* caller = m_current;
  if (caller) caller->waitingOn.push_back(entry.get());
  m_current = entry.get();
  try {
    std::shared_ptr<void> built =
        entry->syncOverride ? entry->syncOverride(*this) : std::static_pointer_cast<void>(provider.factory()(*this));
    m_current = caller;
    if (caller) std::erase(caller->waitingOn, entry.get());
    entry->value = std::move(built);
    entry->state = Entry::State::done;
  } catch (...) {
    m_current = caller;
    if (caller) std::erase(caller->waitingOn, entry.get());
    entry->error = std::current_exception();
    entry->state = Entry::State::failed;
    throw;
  }
  auto hook = provider.dispose();
  auto value = std::static_pointer_cast<T>(entry->value);
  remember(entry, hook && value ? std::function<void()>([hook, value] { hook(*value); }) : std::function<void()>());
  return value;
}

template <typename T>
QCoro::Task<std::shared_ptr<T>> ProviderContainer::readAsync(const AsyncProvider<T>& provider) {
  throwIfDisposed(provider.name());
  auto entry = entryFor(&provider, provider.name());
  Entry* caller = m_current;
  if (entry->state == Entry::State::building) checkCycle(caller, entry.get());
  // The wait is recorded before the build starts, so a build that (at once or
  // later) reads the caller sees the loop.
  const bool waits = caller && entry->state != Entry::State::done && entry->state != Entry::State::failed;
  if (waits) caller->waitingOn.push_back(entry.get());
  if (entry->state == Entry::State::idle) {
    entry->state = Entry::State::building;
    m_current = entry.get();
    QCoro::Task<std::shared_ptr<void>> build;
    if (entry->asyncOverride) {
      build = entry->asyncOverride(*this);
    } else {
      build = [](typename AsyncProvider<T>::Factory factory,
                 ProviderContainer* c) -> QCoro::Task<std::shared_ptr<void>> {
        std::shared_ptr<T> typed = co_await factory(*c);
        std::shared_ptr<void> erased = typed;
        co_return erased;
      }(provider.factory(), this);
    }
    // The build has run up to its first wait; whatever it reads later is
    // traced through the reads' own resumption below.
    m_current = caller;
    auto hook = provider.dispose();
    entry->dispose = hook ? std::function<void()>([hook, weak = std::weak_ptr<Entry>(entry)] {
      if (auto e = weak.lock(); e && e->value) hook(*std::static_pointer_cast<T>(e->value));
    })
                          : std::function<void()>();
    runAsyncBuild(this, entry, std::move(build));
  }
  if (entry->state == Entry::State::building) {
    co_await qCoro(&entry->finished, &detail::Latch::fired);
    // Resumed synchronously by the build's end: the caller's build runs on.
    m_current = caller;
  }
  if (waits) {
    auto at = std::find(caller->waitingOn.begin(), caller->waitingOn.end(), entry.get());
    if (at != caller->waitingOn.end()) caller->waitingOn.erase(at);
  }
  if (entry->state == Entry::State::failed) std::rethrow_exception(entry->error);
  std::shared_ptr<T> value = std::static_pointer_cast<T>(entry->value);
  co_return value;
}

template <typename T>
void ProviderContainer::overrideWithValue(const Provider<T>& provider, std::shared_ptr<T> value) {
  auto entry = entryFor(&provider, provider.name());
  entry->syncOverride = [value](ProviderContainer&) { return std::static_pointer_cast<void>(value); };
}

template <typename T>
void ProviderContainer::overrideWithValue(const AsyncProvider<T>& provider, std::shared_ptr<T> value) {
  auto entry = entryFor(&provider, provider.name());
  entry->asyncOverride = [value](ProviderContainer&) -> QCoro::Task<std::shared_ptr<void>> {
    std::shared_ptr<void> erased = value;
    co_return erased;
  };
}

template <typename T>
void ProviderContainer::overrideWith(const Provider<T>& provider, typename Provider<T>::Factory factory) {
  auto entry = entryFor(&provider, provider.name());
  entry->syncOverride = [factory](ProviderContainer& c) { return std::static_pointer_cast<void>(factory(c)); };
}

template <typename T>
void ProviderContainer::overrideWith(const AsyncProvider<T>& provider, typename AsyncProvider<T>::Factory factory) {
  auto entry = entryFor(&provider, provider.name());
  entry->asyncOverride = [factory](ProviderContainer& c) -> QCoro::Task<std::shared_ptr<void>> {
    std::shared_ptr<T> typed = co_await factory(c);
    std::shared_ptr<void> erased = typed;
    co_return erased;
  };
}

}  // namespace tamrik
