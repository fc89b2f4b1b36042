#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <array>
#include <optional>

#include "app/router/route_guards.h"

namespace tamrik {

// One page on a navigation stack: the route's name (which page it shows), the
// location it was opened at and the page's parameters ({serverId} of the speed test).
struct RouteEntry {
  QString name;
  QString location;
  QVariantMap params;
  bool operator==(const RouteEntry&) const = default;
  QVariantMap toVariant() const;
};

// Where a location leads: a top-level page on the root stack, or a branch of the
// shell with the chain of pages from the branch's root ("/settings/core" is
// [settings, settings-core]).
struct RouteMatch {
  bool shell = false;
  int branch = -1;
  QList<RouteEntry> chain;  // one entry for a top-level page
};

// The application's navigation. The root stack holds either the shell (name
// "shell") with top-level pages pushed above it, or one top-level page; the
// shell has three branches (map, servers, settings), each with its own stack,
// built on first visit and kept from then on. The views follow the signals; the
// state is plain lists, so every rule here works without a view.
class AppRouter : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString location READ location NOTIFY locationChanged)
  Q_PROPERTY(int currentBranch READ currentBranch NOTIFY currentBranchChanged)
  Q_PROPERTY(bool canPop READ canPop NOTIFY canPopChanged)
  Q_PROPERTY(QVariantList visitedBranches READ visitedBranches NOTIFY visitedBranchesChanged)

 public:
  static constexpr int kBranchCount = 3;
  static inline const QString kShellName = QStringLiteral("shell");

  // The first location is "/map" when the platform's default route is "/", else
  // that route; start() navigates there.
  explicit AppRouter(RouteRedirect redirect = {}, QString defaultRouteName = QStringLiteral("/"),
                     QObject* parent = nullptr);

  static QString initialLocationFor(const QString& defaultRouteName);
  // The route a location matches, without any redirect; a location that matches
  // none leads to "/map".
  static RouteMatch match(const QString& location);

  void start();

  Q_INVOKABLE void go(const QString& location);
  Q_INVOKABLE void push(const QString& location);
  Q_INVOKABLE void pop();
  bool canPop() const;

  QString location() const;
  int currentBranch() const { return m_currentBranch; }
  QVariantList visitedBranches() const;
  bool isBranchVisited(int branch) const;

  const QList<RouteEntry>& rootStack() const { return m_root; }
  const QList<RouteEntry>& branchStack(int branch) const;
  bool shellShown() const { return !m_root.isEmpty() && m_root.first().name == kShellName; }

  // For the views: the stacks as they are now (a view built later starts from these).
  Q_INVOKABLE QVariantList rootEntries() const;
  Q_INVOKABLE QVariantList branchEntries(int branch) const;
  // The location of a branch's root page ("/map", "/servers", "/settings").
  Q_INVOKABLE static QString branchRootLocation(int branch);

 signals:
  void locationChanged();
  void currentBranchChanged();
  void canPopChanged();
  void visitedBranchesChanged();

  // Stack operations for the views. "pop to" keeps the first `depth` pages.
  void rootReset(const QVariantList& entries);
  void rootPush(const QVariantMap& entry);
  void rootPopTo(int depth);
  void branchPush(int branch, const QVariantMap& entry);
  void branchPopTo(int branch, int depth);

 private:
  struct Snapshot {
    QString location;
    int branch;
    bool canPop;
    std::array<bool, kBranchCount> visited;
  };
  Snapshot snapshot() const;
  void notifyChanges(const Snapshot& before);
  RouteMatch resolve(const QString& location) const;
  void showInShell(const RouteMatch& target, bool resetRoot);
  void setBranchChain(int branch, const QList<RouteEntry>& chain, bool emitOps);

  RouteRedirect m_redirect;
  QString m_initialLocation;
  QList<RouteEntry> m_root;
  std::array<QList<RouteEntry>, kBranchCount> m_branches;
  std::array<bool, kBranchCount> m_visited{};
  int m_currentBranch = 0;
};

}  // namespace tamrik
