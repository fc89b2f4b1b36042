#include "ui/map/map_marker_model.h"

namespace tamrik::map {

int MapMarkerModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant MapMarkerModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return {};
  const Row& row = m_rows[static_cast<std::size_t>(index.row())];
  switch (role) {
    case ServerIdRole: return row.serverId;
    case LabelRole: return row.label;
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
  return {{ServerIdRole, "serverId"},       {LabelRole, "label"},          {PingTextRole, "pingText"},
          {MarkerColorRole, "markerColor"}, {PingColorRole, "pingColor"}, {EmphasisedRole, "emphasised"},
          {PointXRole, "pointX"},           {PointYRole, "pointY"}};
}

void MapMarkerModel::setRows(std::vector<Row> rows) {
  bool sameServers = rows.size() == m_rows.size();
  for (std::size_t i = 0; sameServers && i < rows.size(); ++i) sameServers = rows[i].serverId == m_rows[i].serverId;
  if (!sameServers) {
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
    return;
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    Row& old = m_rows[i];
    const Row& next = rows[i];
    if (old.label == next.label && old.pingText == next.pingText && old.markerColor == next.markerColor &&
        old.pingColor == next.pingColor && old.emphasised == next.emphasised && old.point == next.point) {
      continue;
    }
    old = next;
    const QModelIndex at = index(static_cast<int>(i));
    emit dataChanged(at, at);
  }
}

void MapMarkerModel::setPoints(const std::vector<QPointF>& points) {
  if (points.size() != m_rows.size() || m_rows.empty()) return;
  bool changed = false;
  for (std::size_t i = 0; i < points.size(); ++i) {
    if (m_rows[i].point != points[i]) {
      m_rows[i].point = points[i];
      changed = true;
    }
  }
  if (changed) emit dataChanged(index(0), index(rowCount() - 1), {PointXRole, PointYRole});
}

}  // namespace tamrik::map
