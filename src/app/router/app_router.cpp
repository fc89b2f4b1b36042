/*
 * Resolves locations against two fixed route tables and keeps the navigation state: one root
 * stack, three branch stacks and visited flags. go, push and pop each take a snapshot first,
 * change the stacks (through showInShell and setBranchChain for shell routes), emit stack
 * operations for the views, then let notifyChanges compare against the snapshot and emit the
 * property signals. Every location passes the redirect once in resolve before matching, and an
 * unmatched one falls back to the map.
 */
#include "app/router/app_router.h"

#include <QUrl>

#include "app/router/app_route_paths.h"

namespace tamrik {

namespace {

// path refers to an AppRoutePaths constant, which lives for the whole program, so the tables copy
// no strings.
struct TopLevelRoute {
  const QString& path;
  const char* name;
};

struct BranchRoute {
  const QString& path;
  const char* name;
  // branch indexes m_branches and m_visited: 0 map, 1 servers, 2 settings, all below kBranchCount.
  int branch;
  bool child;  // a child of the branch's root page
};

const TopLevelRoute kTopLevel[] = {
    {AppRoutePaths::login, "login"},
    {AppRoutePaths::registerPath, "register"},
    {AppRoutePaths::onboarding, "onboarding"},
};

// Each branch has exactly one entry with child false, its root page; branchRoot depends on that.
const BranchRoute kBranchRoutes[] = {
    {AppRoutePaths::map, "map", 0, false},
    {AppRoutePaths::servers, "servers", 1, false},
    {AppRoutePaths::settings, "settings", 2, false},
    {AppRoutePaths::settingsCore, "settings-core", 2, true},
    {AppRoutePaths::settingsTunnel, "settings-tunnel", 2, true},
    {AppRoutePaths::settingsInterface, "settings-interface", 2, true},
    {AppRoutePaths::settingsBypass, "settings-bypass", 2, true},
    {AppRoutePaths::settingsLogs, "settings-logs", 2, true},
};

const BranchRoute& branchRoot(int branch) {
  for (const BranchRoute& route : kBranchRoutes) {
    if (route.branch == branch && !route.child) return route;
  }
  // An index with no root gets the map entry, so branchRootLocation(7) yields "/map".
  return kBranchRoutes[0];
}

std::optional<RouteMatch> matchPath(const QString& rawPath) {
  QString path = rawPath;
  // "/settings/" matches as "/settings"; the size check leaves "/" alone, which matches nothing
  // here and so ends on the map in match().
  if (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
  for (const TopLevelRoute& route : kTopLevel) {
    if (path == route.path) return RouteMatch{false, -1, {RouteEntry{QLatin1String(route.name), route.path, {}}}};
  }
  // Checked before the branch table; a speed test is a top-level page (shell false), replacing
  // everything on go and going above the shell on push.
  if (const auto id = AppRoutePaths::speedtestServerId(path)) {
    return RouteMatch{false, -1,
                      {RouteEntry{QStringLiteral("speedtest"), path, {{QStringLiteral("serverId"), *id}}}}};
  }
  for (const BranchRoute& route : kBranchRoutes) {
    if (path != route.path) continue;
    // For "/settings/core": branch 2, chain [settings, settings-core]; for "/settings" the chain
    // is just [settings].
    RouteMatch match{true, route.branch, {}};
    if (route.child) {
      const BranchRoute& root = branchRoot(route.branch);
      match.chain.append(RouteEntry{QLatin1String(root.name), root.path, {}});
    }
    match.chain.append(RouteEntry{QLatin1String(route.name), route.path, {}});
    return match;
  }
  return std::nullopt;
}

QVariantList toVariantList(const QList<RouteEntry>& entries) {
  QVariantList list;
  for (const RouteEntry& entry : entries) list.append(entry.toVariant());
  return list;
}

}  // namespace

QVariantMap RouteEntry::toVariant() const {
  return {{QStringLiteral("name"), name}, {QStringLiteral("location"), location}, {QStringLiteral("params"), params}};
}

AppRouter::AppRouter(RouteRedirect redirect, QString defaultRouteName, QObject* parent)
    : QObject(parent), m_redirect(std::move(redirect)), m_initialLocation(initialLocationFor(defaultRouteName)) {}

QString AppRouter::initialLocationFor(const QString& defaultRouteName) {
  return defaultRouteName == QStringLiteral("/") ? AppRoutePaths::map : defaultRouteName;
}

RouteMatch AppRouter::match(const QString& location) {
  // The encoded path: a speed-test id keeps its escapes until the id is decoded.
  const QUrl url(location);
  // The dereference below cannot fail: "/map" is in the branch table, so "/nowhere" resolves to
  // the map branch with chain [map].
  if (auto found = matchPath(url.path(QUrl::FullyEncoded))) return *found;
  return *matchPath(AppRoutePaths::map);
}

RouteMatch AppRouter::resolve(const QString& location) const {
  // The redirect's answer is matched directly, never redirected a second time.
  std::optional<QString> redirected = m_redirect ? m_redirect(location) : std::nullopt;
  return match(redirected.value_or(location));
}

void AppRouter::start() { go(m_initialLocation); }

void AppRouter::go(const QString& location) {
  const Snapshot before = snapshot();
  const RouteMatch target = resolve(location);
  if (!target.shell) {
    // A top-level page replaces everything; the shell and its branches go.
    for (auto& stack : m_branches) stack.clear();
    m_visited = {};
    m_root = target.chain;
    emit rootReset(toVariantList(m_root));
  } else {
    // The shell is rebuilt only when a top-level page, or nothing, is the root; otherwise the
    // branch switches inside the existing shell.
    showInShell(target, !shellShown());
  }
  notifyChanges(before);
}

void AppRouter::push(const QString& location) {
  const Snapshot before = snapshot();
  const RouteMatch target = resolve(location);
  if (!target.shell) {
    // Above the shell, which stays alive underneath; back returns to it.
    const RouteEntry entry = target.chain.first();
    m_root.append(entry);
    emit rootPush(entry.toVariant());
  } else if (shellShown() && m_root.size() == 1 && target.branch == m_currentBranch && target.chain.size() > 1) {
    // A child page of the shown branch goes onto that branch's own stack.
    QList<RouteEntry>& stack = m_branches[m_currentBranch];
    const RouteEntry entry = target.chain.last();
    stack.append(entry);
    emit branchPush(m_currentBranch, entry.toVariant());
  } else {
    showInShell(target, !shellShown());
  }
  notifyChanges(before);
}

void AppRouter::pop() {
  const Snapshot before = snapshot();
  // Top-level pages above the shell pop first; a branch's root page never pops, so with only the
  // shell and a root page pop changes nothing.
  if (m_root.size() > 1) {
    m_root.removeLast();
    emit rootPopTo(int(m_root.size()));
  } else if (shellShown() && m_branches[m_currentBranch].size() > 1) {
    QList<RouteEntry>& stack = m_branches[m_currentBranch];
    stack.removeLast();
    emit branchPopTo(m_currentBranch, int(stack.size()));
  }
  notifyChanges(before);
}

// Mirrors the two cases pop acts on, so canPop is true exactly when pop would change a stack.
bool AppRouter::canPop() const {
  if (m_root.size() > 1) return true;
  return shellShown() && m_branches[m_currentBranch].size() > 1;
}

void AppRouter::showInShell(const RouteMatch& target, bool resetRoot) {
  if (resetRoot) {
    // A new shell starts with no branch built; the views build the visited
    // branches from the stacks as they stand.
    for (auto& stack : m_branches) stack.clear();
    m_visited = {};
    setBranchChain(target.branch, target.chain, false);
    m_visited[target.branch] = true;
    m_currentBranch = target.branch;
    // The shell entry has an empty location; location() then reads the current branch's stack
    // instead.
    m_root = {RouteEntry{kShellName, QString(), {}}};
    emit rootReset(toVariantList(m_root));
    return;
  }
  // Entering the shell drops any top-level pages pushed above it, keeping the shell itself.
  if (m_root.size() > 1) {
    m_root = {m_root.first()};
    emit rootPopTo(1);
  }
  // A branch not built yet has no view to follow the operations.
  setBranchChain(target.branch, target.chain, m_visited[target.branch]);
  m_visited[target.branch] = true;
  m_currentBranch = target.branch;
}

void AppRouter::setBranchChain(int branch, const QList<RouteEntry>& chain, bool emitOps) {
  // Pages the stack and the chain share stay (the branch's root keeps its state);
  // what is above them goes and the rest of the chain is pushed.
  QList<RouteEntry>& stack = m_branches[branch];
  qsizetype common = 0;
  while (common < stack.size() && common < chain.size() && stack[common] == chain[common]) ++common;
  if (common < stack.size()) {
    stack.resize(common);
    if (emitOps) emit branchPopTo(branch, int(common));
  }
  for (qsizetype i = common; i < chain.size(); ++i) {
    stack.append(chain[i]);
    if (emitOps) emit branchPush(branch, chain[i].toVariant());
  }
}

QString AppRouter::location() const {
  if (m_root.isEmpty()) return QString();
  // A top-level page (alone or above the shell) is the location; only the bare shell defers to its
  // branch.
  if (m_root.size() > 1 || !shellShown()) return m_root.last().location;
  const QList<RouteEntry>& stack = m_branches[m_currentBranch];
  return stack.isEmpty() ? QString() : stack.last().location;
}

QVariantList AppRouter::visitedBranches() const {
  QVariantList list;
  for (bool visited : m_visited) list.append(visited);
  return list;
}

bool AppRouter::isBranchVisited(int branch) const {
  // Out-of-range indexes count as not visited instead of reading past the array.
  return branch >= 0 && branch < kBranchCount && m_visited[branch];
}

const QList<RouteEntry>& AppRouter::branchStack(int branch) const {
  // A static empty list lets out-of-range callers get a reference that stays valid.
  static const QList<RouteEntry> kNone;
  return branch >= 0 && branch < kBranchCount ? m_branches[branch] : kNone;
}

QVariantList AppRouter::rootEntries() const { return toVariantList(m_root); }

QVariantList AppRouter::branchEntries(int branch) const { return toVariantList(branchStack(branch)); }

QString AppRouter::branchRootLocation(int branch) { return branchRoot(branch).path; }

AppRouter::Snapshot AppRouter::snapshot() const { return {location(), m_currentBranch, canPop(), m_visited}; }

void AppRouter::notifyChanges(const Snapshot& before) {
  // Visited flags last: a branch view built now reads the finished stacks.
  if (before.visited != m_visited) emit visitedBranchesChanged();
  if (before.branch != m_currentBranch) emit currentBranchChanged();
  if (before.location != location()) emit locationChanged();
  if (before.canPop != canPop()) emit canPopChanged();
}

}  // namespace tamrik
