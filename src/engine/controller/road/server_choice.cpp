#include "engine/controller/road/server_choice.h"

#include <algorithm>
#include <QHash>
#include <QSet>
#include <vector>

#include "common/text.h"
#include "servers/models/server_display.h"

namespace tamrik::controller {

QList<Server> _mergePingResultsPreservingKnown(QList<Server> measured, const QList<Server>& before) {
  QHash<QString, int> earlier;
  earlier.reserve(before.size());
  for (const Server& s : before) earlier.insert(s.id, s.ping);
  // Changed in place: the measured list is this call's own.
  for (Server& s : measured) {
    if (s.ping >= 1) continue;
    const int previous = earlier.value(s.id, 0);
    if (previous > 0) {
      s.ping = previous;
      s.isAvailable = true;
    }
  }
  return measured;
}

namespace {
// Up to this many measured servers are found by comparing ids one by one.
constexpr qsizetype kFewMeasured = 8;
}  // namespace

QList<Server> placeSweepFigures(const QList<Server>& current, const QList<Server>& measured,
                                const std::vector<MeasuredLatency>& figures) {
  const qsizetype count = std::min(measured.size(), static_cast<qsizetype>(figures.size()));
  // Only the latency comes from the sweep: the record it goes into keeps every
  // other field as it is now, so a refresh that changed a server's key or
  // address while the sweep ran is not undone. A known latency is the one the
  // server had when it was measured.
  const auto merged = [&figures, &measured](const Server& into, qsizetype at) {
    const MeasuredLatency& figure = figures[static_cast<size_t>(at)];
    const Server& before = measured.at(at);
    if (figure.ping < 1 && before.ping > 0) return into.copyWith(before.ping, true);
    return into.copyWith(figure.ping, figure.available);
  };
  QList<Server> out;
  out.reserve(current.size());
  if (current.isSharedWith(measured) && count == current.size()) {
    // The usual case, nothing published since the sweep began: by position,
    // each server with its own figure.
    for (qsizetype i = 0; i < count; ++i) out.append(merged(measured.at(i), i));
    return out;
  }
  if (count <= kFewMeasured) {
    // A sweep of a server or two (the selected one, at a start): comparing each
    // id with theirs is cheaper than hashing every id of a long list.
    for (const Server& now : current) {
      qsizetype at = count - 1;  // the last figure of an id measured twice, as below
      while (at >= 0 && measured.at(at).id != now.id) --at;
      out.append(at < 0 ? now : merged(now, at));
    }
    return out;
  }
  QHash<QString, qsizetype> byId;
  byId.reserve(count);
  for (qsizetype i = 0; i < count; ++i) byId.insert(measured.at(i).id, i);
  for (qsizetype i = 0; i < current.size(); ++i) {
    const Server& now = current.at(i);
    const auto it = byId.constFind(now.id);
    out.append(it == byId.constEnd() ? now : merged(now, *it));
  }
  return out;
}

QSet<QString> wantedIds(const QStringList& ids) {
  QSet<QString> out;
  for (const QString& id : ids) {
    const QString t = trimText(id);
    if (!t.isEmpty()) out.insert(t);
  }
  return out;
}

bool _shouldSwitchToBestServer(const Server& best, bool gaming, const Server& selected) {
  if (!gaming) return false;
  if (best.ping <= 0) return false;
  if (selected.ping <= 0) return true;
  return selected.ping >= 220 && best.ping + 45 < selected.ping;
}

std::optional<Server> resolveAutoConnectServer(const ChoiceInputs& in) {
  const Server best = pickBestServer(in.servers, in.favourites, in.gaming);
  const bool bestUsable = !best.id.isEmpty() && best.isAvailable;
  if (!in.selected || !in.selected->isAvailable) {
    if (bestUsable) return best;
    return std::nullopt;
  }
  const Server& selected = *in.selected;
  if (in.manualSelection) {
    if (!in.gaming && selected.isRestrictedNetwork() && bestUsable && !best.isRestrictedNetwork()) return best;
    return selected;
  }
  if (bestUsable && best.id != selected.id && _shouldSwitchToBestServer(best, in.gaming, selected)) return best;
  return selected;
}

bool needsPingSnapshotBeforeConnect(const ChoiceInputs& in, bool refreshing) {
  if (refreshing || in.servers.isEmpty()) return false;
  if (!in.gaming) return true;
  bool anyKnown = false;
  for (const Server& s : in.servers) anyKnown = anyKnown || s.ping > 0;
  const int selectedPing = in.selected ? in.selected->ping : -1;
  return !anyKnown || (!in.manualSelection && selectedPing < 1);
}

QList<Server> listWithImported(const QList<Server>& shown, const QStringList& earlierIds, const QList<Server>& imported) {
  QSet<QString> theirs(earlierIds.cbegin(), earlierIds.cend());
  for (const Server& s : imported) theirs.insert(s.id);
  QList<Server> out;
  out.reserve(shown.size() + imported.size());
  bool placed = false;
  for (const Server& s : shown) {
    if (!theirs.contains(s.id)) {
      out.append(s);
    } else if (!placed) {
      out.append(imported);
      placed = true;
    }
  }
  if (!placed) out.append(imported);
  return out;
}

ImportSelection selectionAfterImport(const std::optional<QString>& selectedId, bool manualSelection,
                                     const QList<Server>& imported) {
  if (selectedId) {
    for (const Server& s : imported) {
      if (s.id == *selectedId) return ImportSelection{*selectedId, manualSelection};
    }
  }
  return ImportSelection{imported.isEmpty() ? QString() : imported.first().id, true};
}

}  // namespace tamrik::controller
