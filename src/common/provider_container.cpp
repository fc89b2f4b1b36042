/*
 * Keeps one entry per provider, keyed by the provider's address, finds cycles over the waitingOn
 * graph, finishes asynchronous builds and runs disposal in reverse order. read and readAsync in
 * the header get entries through entryFor, record waits in waitingOn, and hand finished builds to
 * remember or runAsyncBuild. Both of these append to m_built for dispose.
 */
#include "common/provider_container.h"

#include <algorithm>

namespace tamrik {

ProviderContainer::~ProviderContainer() { dispose(); }

// The name is stored only when the entry is first made, and an override registered before the
// first read creates the entry early.
std::shared_ptr<detail::ProviderEntry> ProviderContainer::entryFor(const void* key, const QString& name) {
  auto it = m_entries.find(key);
  if (it != m_entries.end()) return it->second;
  auto entry = std::make_shared<Entry>();
  entry->name = name;
  m_entries.emplace(key, entry);
  return entry;
}

bool ProviderContainer::isBuilt(const void* provider) const {
  auto it = m_entries.find(provider);
  return it != m_entries.end() &&
         (it->second->state == Entry::State::done || it->second->state == Entry::State::failed);
}

bool ProviderContainer::reaches(const Entry* from, const Entry* to, int depth) const {
  if (from == to) return true;
  // The walk stops at 64 hops, so a longer chain counts as not reaching instead of recursing
  // without end.
  if (depth > 64) return false;
  return std::any_of(from->waitingOn.begin(), from->waitingOn.end(),
                     [&](const Entry* next) { return reaches(next, to, depth + 1); });
}

void ProviderContainer::checkCycle(Entry* caller, Entry* target) const {
  // The caller would wait for a build that (through its own waits) waits for the caller.
  if (caller && reaches(target, caller, 0)) throwCycle(target);
}

void ProviderContainer::throwCycle(const Entry* target) const {
  throw AppError(QStringLiteral("Provider cycle: %1 depends on itself").arg(target->name));
}

void ProviderContainer::throwIfDisposed(const QString& name) const {
  if (m_disposed) throw AppError(QStringLiteral("Provider container disposed: %1").arg(name));
}

void ProviderContainer::remember(const std::shared_ptr<Entry>& entry, std::function<void()> hook) {
  entry->dispose = std::move(hook);
  m_built.push_back(entry);
}

QCoro::Task<> ProviderContainer::runAsyncBuild(ProviderContainer* container, std::shared_ptr<Entry> entry,
                                               QCoro::Task<std::shared_ptr<void>> build) {
  try {
    std::shared_ptr<void> value = co_await std::move(build);
    entry->value = std::move(value);
    entry->state = Entry::State::done;
  } catch (...) {
    entry->error = std::current_exception();
    entry->state = Entry::State::failed;
  }
  // Only successful builds join the disposal list, and none join once disposal has begun, because
  // dispose has already run its hooks.
  if (!container->m_disposed && entry->state == Entry::State::done) container->m_built.push_back(entry);
  // Readers resume inside this emit; put the running build back afterwards.
  Entry* running = container->m_current;
  emit entry->finished.fired();
  // A reader resumed inside the emit sets m_current to its own caller, so the value seen before
  // the emit is put back.
  container->m_current = running;
}

void ProviderContainer::dispose() {
  if (m_disposed) return;
  m_disposed = true;
  for (auto it = m_built.rbegin(); it != m_built.rend(); ++it) {
    if ((*it)->dispose) {
      try {
        (*it)->dispose();
      } catch (...) {
        // The container is going and holds no log: the remaining owners are disposed all the same.
      }
    }
  }
  m_built.clear();
}

}  // namespace tamrik
