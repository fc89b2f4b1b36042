#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <utility>
#include <vector>

namespace tamrik {

// A map that keeps its entries in the order they were stored: the persisted
// per-subscription maps are read "in stored order", and the first entry can matter.
template <typename V>
class KeyedList {
 public:
  using Entry = std::pair<QString, V>;

  bool contains(const QString& key) const { return find(key) != m_entries.end(); }
  std::optional<V> value(const QString& key) const {
    const auto it = find(key);
    if (it == m_entries.end()) return std::nullopt;
    return it->second;
  }
  // Replaces in place, or appends a new key at the end.
  void insert(const QString& key, V value) {
    for (auto& e : m_entries) {
      if (e.first == key) {
        e.second = std::move(value);
        return;
      }
    }
    m_entries.emplace_back(key, std::move(value));
  }
  void remove(const QString& key) {
    std::erase_if(m_entries, [&](const Entry& e) { return e.first == key; });
  }
  QStringList keys() const {
    QStringList out;
    for (const auto& e : m_entries) out.append(e.first);
    return out;
  }
  qsizetype size() const { return static_cast<qsizetype>(m_entries.size()); }
  bool isEmpty() const { return m_entries.empty(); }
  auto begin() const { return m_entries.begin(); }
  auto end() const { return m_entries.end(); }
  bool operator==(const KeyedList&) const = default;

 private:
  auto find(const QString& key) const {
    return std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.first == key; });
  }
  std::vector<Entry> m_entries;
};

}  // namespace tamrik
