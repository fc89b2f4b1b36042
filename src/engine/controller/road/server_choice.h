#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <optional>

#include "engine/latency/batched_ping_manager.h"
#include "servers/models/server.h"

namespace tamrik::controller {

// Latency results merged over what was known: a new measurement (>= 1) wins; a
// failed one keeps an earlier latency and counts the server as available again;
// otherwise the measured server stays as the prober gave it.
QList<Server> _mergePingResultsPreservingKnown(QList<Server> measured, const QList<Server>& before);

// The list as it is now with a sweep's figures placed by id, in one pass that
// copies only the servers measured. `measured` are the servers the sweep was
// given and `figures` one per server, in that order. Into the very list that
// was measured they go by position; into another one by id (a later duplicate
// id wins), where only `ping` and `isAvailable` change: every other field stays
// as that list has it.
// The figures are merged over what was known, as above: a new latency wins; a
// failed measurement keeps a server's earlier latency and counts it as available
// again. Order, length and the servers not measured stay; a server no longer in
// the list is not brought back. A pure function of its values: safe on a worker.
QList<Server> placeSweepFigures(const QList<Server>& current, const QList<Server>& measured,
                                const std::vector<MeasuredLatency>& figures);

// The ids wanted by a refresh: trimmed, empty ones dropped, as a set.
QSet<QString> wantedIds(const QStringList& ids);

// In gaming mode only: move away from a selected server that is slow (>= 220 ms)
// when the best one is faster by strictly more than 45 ms, or that has no
// measurement at all. A best server without a measurement never wins.
bool _shouldSwitchToBestServer(const Server& best, bool gaming, const Server& selected);

// What server choice reads from the state.
struct ChoiceInputs {
  QList<Server> servers;
  std::optional<Server> selected;
  QSet<QString> favourites;
  bool gaming = false;
  // Set by every import, cleared when the user picks a server: "true" means the
  // selection is the import's first server, not the user's own choice.
  bool manualSelection = false;
};

// The server a connect from the button goes to; none when nothing is usable.
std::optional<Server> resolveAutoConnectServer(const ChoiceInputs& in);

// The selection after an import that brought `imported` (never empty). A
// selected server whose id the new list still holds stays selected, and its
// mark stays as it was (a user's pick stays the user's); otherwise the first
// imported server is selected, marked as the import's choice.
// The list an import that adds its subscription beside the others shows: the
// servers shown now, with this subscription's (those of its earlier ids, and
// any it imports now) replaced by the imported ones where the first of them
// stood; appended after the others when none of them was shown.
QList<Server> listWithImported(const QList<Server>& shown, const QStringList& earlierIds, const QList<Server>& imported);

struct ImportSelection {
  QString selectedServerId;
  bool manualServerSelection = true;

  bool operator==(const ImportSelection&) const = default;
};
ImportSelection selectionAfterImport(const std::optional<QString>& selectedId, bool manualSelection,
                                     const QList<Server>& imported);

// Whether a connect from the button must wait for a full latency refresh first.
// Never while a foreground refresh runs or without servers; in gaming mode only
// when no latency is known, or the selection is the user's and has none.
bool needsPingSnapshotBeforeConnect(const ChoiceInputs& in, bool refreshing);

}  // namespace tamrik::controller
