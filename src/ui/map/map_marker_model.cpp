#include "ui/map/map_marker_model.h"

#include <QElapsedTimer>
#include <QTextLayout>
#include <algorithm>
#include <iterator>
#include <utility>

namespace tamrik::map {

MapMarkerModel::MapMarkerModel(QObject* parent) : QAbstractListModel(parent) {
  // About a frame apart: each batch's items are drawn before the next is made.
  // The model's own (a profile of the window thread finds its batches by it).
  m_nextBatch.setParent(this);
  m_nextBatch.setSingleShot(true);
  m_nextBatch.setInterval(16);
  QObject::connect(&m_nextBatch, &QTimer::timeout, this, [this] { insertNextBatch(); });
}

int MapMarkerModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant MapMarkerModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  const Row& row = m_rows[static_cast<std::size_t>(index.row())];
  switch (role) {
    case ServerIdRole: return row.serverId;
    case LabelRole: return row.label;
    case FlagRole: return row.flag;
    case NameRole: return row.name;
    case PingTextRole: return row.pingText;
    case MarkerColorRole: return row.markerColor;
    case PingColorRole: return row.pingColor;
    case EmphasisedRole: return row.emphasised;
    case PointXRole: return row.point.x();
    case PointYRole: return row.point.y();
    default: return {};
  }
}

QHash<int, QByteArray> MapMarkerModel::roleNames() const {
  return {{ServerIdRole, "serverId"},       {LabelRole, "label"},          {FlagRole, "flag"},
          {NameRole, "name"},               {PingTextRole, "pingText"},    {MarkerColorRole, "markerColor"},
          {PingColorRole, "pingColor"},     {EmphasisedRole, "emphasised"}, {PointXRole, "pointX"},
          {PointYRole, "pointY"}};
}

void MapMarkerModel::setRows(std::vector<Row> rows) {
  // A row is a place among the drawn markers, not a server: when other servers
  // come to be drawn (a sweep that reorders the list) each place takes its new
  // server in place, and only the roles that changed reach its marker, so no
  // marker is made again. Only a change in how many are drawn adds or removes
  // places, at the end.
  const std::size_t kept = std::min(rows.size(), m_rows.size());
  for (std::size_t i = 0; i < kept; ++i) {
    Row& old = m_rows[i];
    Row& next = rows[i];
    QList<int> roles;
    if (old.serverId != next.serverId) roles.append(ServerIdRole);
    if (old.label != next.label) roles.append(LabelRole);
    if (old.flag != next.flag) roles.append(FlagRole);
    if (old.name != next.name) roles.append(NameRole);
    if (old.pingText != next.pingText) roles.append(PingTextRole);
    if (old.markerColor != next.markerColor) roles.append(MarkerColorRole);
    if (old.pingColor != next.pingColor) roles.append(PingColorRole);
    if (old.emphasised != next.emphasised) roles.append(EmphasisedRole);
    if (old.point.x() != next.point.x()) roles.append(PointXRole);
    if (old.point.y() != next.point.y()) roles.append(PointYRole);
    if (roles.isEmpty()) continue;
    old = std::move(next);
    rowsChanged(static_cast<int>(i), static_cast<int>(i), roles);
  }
  if (rows.size() > m_rows.size()) {
    m_pending.assign(std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(kept)),
                     std::make_move_iterator(rows.end()));
    // Paced, the first batch comes a frame later too: not on top of the
    // publication that brought the rows.
    if (!m_paced)
      insertRows(m_pending.size());
    else if (!m_nextBatch.isActive())
      m_nextBatch.start();
  } else if (rows.size() < m_rows.size() || !m_pending.empty()) {
    m_pending.clear();
    m_nextBatch.stop();
  }
  if (rows.size() < m_rows.size()) {
    beginRemoveRows({}, static_cast<int>(rows.size()), static_cast<int>(m_rows.size()) - 1);
    m_rows.resize(rows.size());
    endRemoveRows();
    m_heldLast = std::min(m_heldLast, rowCount() - 1);
  }
}

void MapMarkerModel::insertRows(std::size_t count) {
  count = std::min(count, m_pending.size());
  if (count == 0) return;
  const auto end = m_pending.begin() + static_cast<std::ptrdiff_t>(count);
  beginInsertRows({}, static_cast<int>(m_rows.size()), static_cast<int>(m_rows.size() + count) - 1);
  m_rows.insert(m_rows.end(), std::make_move_iterator(m_pending.begin()), std::make_move_iterator(end));
  m_pending.erase(m_pending.begin(), end);
  endInsertRows();
}

void MapMarkerModel::insertNextBatch() {
  // The first marker alone: it pays for what the markers' items need once (their
  // faces looked up, their type first used). After it, one at a time while the
  // frame's share of the window thread lasts: how long a marker's item takes
  // to make depends on its name (scripts that need other faces, emoji) and on
  // the machine, so at least one step is taken each frame, and no more than a
  // few markers come. A step is a marker, or a new character of the next
  // marker's name laid out ahead of it.
  QElapsedTimer spent;
  spent.start();
  const std::size_t most = m_rows.empty() ? 1 : kRowsPerFrame;
  std::size_t made = 0;
  for (bool first = true; made < most && !m_pending.empty(); first = false) {
    if (!first && spent.nsecsElapsed() >= kFrameShareNs) break;
    if (layOutNextNewCharacter()) continue;
    insertRows(1);
    ++made;
  }
  if (!m_pending.empty()) m_nextBatch.start();
}

bool MapMarkerModel::layOutNextNewCharacter() {
  if (!m_labelFont || m_pending.empty()) return false;
  const QString& name = m_pending.front().name;
  const QList<uint> characters = name.toUcs4();
  qsizetype end = 0;  // in UTF-16 units, past the character
  for (const uint c : characters) {
    end += QChar::requiresSurrogates(c) ? 2 : 1;
    if (c < 0x80 || m_laidOut.contains(c)) continue;
    m_laidOut.insert(c);
    // With the name's text before it: a symbol or an emoji takes the script
    // of the text it follows, and the look-up is made for that script.
    QTextLayout layout(name.left(end), *m_labelFont);
    layout.beginLayout();
    layout.createLine().setLineWidth(1e6);
    layout.endLayout();
    return true;
  }
  return false;
}

void MapMarkerModel::setLabelFont(const QFont& font) {
  if (m_labelFont && *m_labelFont == font) return;
  m_labelFont = font;
  m_laidOut.clear();
}

void MapMarkerModel::setPaced(bool paced) {
  if (paced == m_paced) return;
  m_paced = paced;
  if (!paced) {
    m_nextBatch.stop();
    insertRows(m_pending.size());
  }
}

void MapMarkerModel::setPoints(const std::vector<QPointF>& points) {
  if (points.size() != m_rows.size() + m_pending.size() || points.empty()) return;
  for (std::size_t i = m_rows.size(); i < points.size(); ++i) m_pending[i - m_rows.size()].point = points[i];
  if (m_rows.empty()) return;
  bool changed = false;
  for (std::size_t i = 0; i < m_rows.size(); ++i) {
    if (m_rows[i].point != points[i]) {
      m_rows[i].point = points[i];
      changed = true;
    }
  }
  if (changed) rowsChanged(0, rowCount() - 1, {PointXRole, PointYRole});
}

void MapMarkerModel::rowsChanged(int first, int last, const QList<int>& roles) {
  if (!m_held) {
    emit dataChanged(index(first), index(last), roles);
    return;
  }
  m_heldFirst = m_heldFirst < 0 ? first : std::min(m_heldFirst, first);
  m_heldLast = std::max(m_heldLast, last);
  for (const int role : roles) {
    if (!m_heldRoles.contains(role)) m_heldRoles.append(role);
  }
}

void MapMarkerModel::setHeld(bool held) {
  if (held == m_held) return;
  m_held = held;
  if (held) return;
  const int first = m_heldFirst;
  const int last = m_heldLast;
  const QList<int> roles = std::exchange(m_heldRoles, {});
  m_heldFirst = m_heldLast = -1;
  if (first >= 0 && first <= last) emit dataChanged(index(first), index(last), roles);
}

}  // namespace tamrik::map
