#pragma once

#include <QAbstractListModel>
#include <QColor>
#include <QFont>
#include <QPointF>
#include <QSet>
#include <QString>
#include <QTimer>
#include <optional>
#include <vector>

namespace tamrik::map {

// The markers the map draws, one row per drawn server, in list order. Rows are
// places updated in place, with only the roles that changed: a moving camera
// refreshes the positions, a new latency its row, and other servers coming to
// be drawn take over the places of those before them; no marker is made again
// unless more servers are drawn than before.
class MapMarkerModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role {
    ServerIdRole = Qt::UserRole + 1,
    LabelRole,
    FlagRole,
    NameRole,
    PingTextRole,
    MarkerColorRole,
    PingColorRole,
    EmphasisedRole,
    PointXRole,
    PointYRole,
  };

  struct Row {
    QString serverId;
    QString label;  // the flag, a space and the name, as a whole (what a screen reader says)
    QString flag;   // the label in its two parts, as the marker draws it
    QString name;
    QString pingText;
    QColor markerColor;
    QColor pingColor;
    bool emphasised = false;
    QPointF point;  // where the marker's bottom centre sits, in view pixels
  };

  explicit MapMarkerModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  void setRows(std::vector<Row> rows);
  void setPoints(const std::vector<QPointF>& points);
  const std::vector<Row>& rows() const { return m_rows; }
  // Held (nothing draws the markers), the rows stay current but their changes
  // are not told; letting go tells them once, for all rows changed meanwhile.
  // Rows coming and going are told at once either way.
  void setHeld(bool held);
  bool held() const { return m_held; }
  // Paced (a view makes an item of each row), new rows come a few at a time,
  // one batch per frame, so that making their items (text laid out) never
  // holds the window for all of them at once: a batch ends after
  // kRowsPerFrame rows, or once its rows have taken the frame's share of the
  // window thread (at least one row comes each frame). Unpaced, every row
  // comes at once. Rows still to come are kept current (positions,
  // latencies) until they come.
  void setPaced(bool paced);
  // The font the markers' names are drawn in. Paced, a character of a name
  // that no name has had before is laid out alone in that font, a frame
  // before its marker comes: the first character of a script or an emoji
  // makes the font engine look through the system's fallback faces (a long
  // look-up, once for the run), and a name bringing two scripts would
  // otherwise pay for both in one frame.
  void setLabelFont(const QFont& font);
  // How many characters have been laid out ahead of their markers.
  int charactersLaidOutAhead() const { return static_cast<int>(m_laidOut.size()); }
  // Rows still to come.
  std::size_t pendingCount() const { return m_pending.size(); }
  static constexpr std::size_t kRowsPerFrame = 3;
  static constexpr qint64 kFrameShareNs = 6'000'000;

 private:
  void rowsChanged(int first, int last, const QList<int>& roles);
  void insertRows(std::size_t count);
  void insertNextBatch();
  bool layOutNextNewCharacter();

  std::vector<Row> m_rows;
  std::vector<Row> m_pending;  // the rows after m_rows, not yet told
  bool m_paced = false;
  std::optional<QFont> m_labelFont;
  QSet<uint> m_laidOut;
  QTimer m_nextBatch;
  bool m_held = false;
  int m_heldFirst = -1;
  int m_heldLast = -1;
  QList<int> m_heldRoles;
};

}  // namespace tamrik::map
