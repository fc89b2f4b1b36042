#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QString>

namespace tamrik::ui {

// A list model whose rows are replaced by a new list with the fewest changes:
// rows that stay keep their place in the view (and its delegates and scroll
// position), a changed value is a dataChanged, new rows are inserted and gone
// rows removed. A list published again unchanged emits nothing at all. Row keys
// must be unique within one list; Row needs ==.
template <typename Row>
class KeyedListModel : public QAbstractListModel {
 public:
  using QAbstractListModel::QAbstractListModel;

  int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(m_rows.size()); }
  const QList<Row>& rows() const { return m_rows; }

  void setRows(const QList<Row>& next) {
    QHash<QString, int> wanted;
    for (int i = 0; i < next.size(); ++i) wanted.insert(keyOf(next[i]), i);

    // Gone rows, in runs from the end.
    for (int i = int(m_rows.size()) - 1; i >= 0;) {
      if (wanted.contains(keyOf(m_rows[i]))) {
        --i;
        continue;
      }
      int first = i;
      while (first > 0 && !wanted.contains(keyOf(m_rows[first - 1]))) --first;
      beginRemoveRows({}, first, i);
      m_rows.remove(first, i - first + 1);
      endRemoveRows();
      i = first - 1;
    }

    QHash<QString, int> present;  // key -> some row of the current list
    for (int i = 0; i < m_rows.size(); ++i) present.insert(keyOf(m_rows[i]), i);
    for (int i = 0; i < next.size(); ++i) {
      const QString key = keyOf(next[i]);
      if (!present.contains(key)) {
        // A run of new rows goes in at once.
        int last = i;
        while (last + 1 < next.size() && !present.contains(keyOf(next[last + 1]))) ++last;
        beginInsertRows({}, i, last);
        for (int k = i; k <= last; ++k) m_rows.insert(k, next[k]);
        endInsertRows();
        for (int k = i; k <= last; ++k) present.insert(keyOf(next[k]), k);
        i = last;
        continue;
      }
      if (keyOf(m_rows[i]) != key) {
        int from = i + 1;
        while (from < m_rows.size() && keyOf(m_rows[from]) != key) ++from;
        beginMoveRows({}, from, from, {}, i);
        m_rows.move(from, i);
        endMoveRows();
      }
      if (!(m_rows[i] == next[i])) {
        m_rows[i] = next[i];
        emit dataChanged(index(i), index(i));
      }
    }
  }

 protected:
  virtual QString keyOf(const Row& row) const = 0;

 private:
  QList<Row> m_rows;
};

}  // namespace tamrik::ui
