#pragma once

// Small text helpers of the importer's hot paths. A subscription of ten thousand
// links runs each of them tens of thousands of times, so they avoid the general
// Unicode machinery where plain ASCII allows it, with the same results.
#include <QString>
#include <QStringView>
#include <QVarLengthArray>
#include <array>
#include <cstring>
#include <initializer_list>

#include "common/text.h"

namespace tamrik::import_text {

// QString::toLower(), with a fast path for ASCII text (where only A-Z change).
inline QString lower(const QString& text) {
  const char16_t* p = reinterpret_cast<const char16_t*>(text.constData());
  const qsizetype n = text.size();
  qsizetype firstUpper = -1;
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t u = p[i];
    if (u >= 0x80) return text.toLower();
    if (firstUpper < 0 && u >= 'A' && u <= 'Z') firstUpper = i;
  }
  if (firstUpper < 0) return text;
  QString out(n, Qt::Uninitialized);
  char16_t* o = reinterpret_cast<char16_t*>(out.data());
  for (qsizetype i = 0; i < n; ++i) {
    const char16_t u = p[i];
    o[i] = (u >= 'A' && u <= 'Z') ? char16_t(u + 32) : u;
  }
  return out;
}

// Whether the UTF-16 units at `p` start a pair for a pictograph (flags, emoji:
// U+1F000 to U+1FAFF), which have no case.
inline bool isCaselessPictographPair(const char16_t* p, qsizetype left) {
  if (left < 2 || p[0] < 0xD83C || p[0] > 0xD83E) return false;
  return p[1] >= 0xDC00 && p[1] <= 0xDFFF && !(p[0] == 0xD83E && p[1] > 0xDEFF);
}

// One bit per character of the Basic Multilingual Plane, set where the
// character is its own lower case, as most characters of most scripts are (all
// of CJK and Arabic, the small letters of the others): read from the general
// tables once, so that lowering a name asks them only for its capitals.
inline bool lowersToItself(char16_t u) {
  static const std::array<quint64, 0x10000 / 64> table = [] {
    std::array<quint64, 0x10000 / 64> bits{};
    for (char32_t v = 0; v <= 0xFFFF; ++v)
      if (QChar::toLower(v) == v) bits[v / 64] |= quint64(1) << (v % 64);
    return bits;
  }();
  return (table[u / 64] >> (u % 64)) & 1;
}

// The text lower-cased exactly as lower() does it, without a heap copy for the
// usual short text: text already in lower case is read in place, and other text
// is lowered into a buffer of its own, character by character. Every character
// of the Basic Multilingual Plane lowers into one character, the one the
// per-character mapping gives, except U+0130 (a capital I with a dot, which
// lowers into two); pictographs beyond it (the flags and emoji of server names)
// have no case. Only text with U+0130 or another character beyond that plane
// goes through the general Unicode mapping, which works code point by code
// point like this.
// Neither copyable nor movable: the view may point into the object itself.
class Lowered {
 public:
  explicit Lowered(QStringView text) {
    const char16_t* p = text.utf16();
    const qsizetype n = text.size();
    // The characters before `i` are their own lower case until one is not;
    // from then on every one is written into the buffer.
    char16_t* o = nullptr;
    for (qsizetype i = 0; i < n; ++i) {
      const char16_t u = p[i];
      char16_t lowered = u;
      if (u < 0x80) {
        if (u >= 'A' && u <= 'Z') lowered = char16_t(u + 32);
      } else if (isCaselessPictographPair(p + i, n - i)) {
        if (o) {
          *o++ = u;
          *o++ = p[i + 1];
        }
        ++i;
        continue;
      } else if (QChar::isSurrogate(u) || u == 0x130) {
        m_general = text.toString().toLower();
        m_view = m_general;
        return;
      } else if (!lowersToItself(u)) {
        lowered = char16_t(QChar::toLower(char32_t(u)));
      }
      if (!o && lowered != u) {
        m_buffer.resize(n);
        o = m_buffer.data();
        std::memcpy(o, p, size_t(i) * sizeof(char16_t));
        o += i;
      }
      if (o) *o++ = lowered;
    }
    m_view = o ? QStringView(m_buffer.data(), n) : text;
  }
  Lowered(const Lowered&) = delete;
  Lowered& operator=(const Lowered&) = delete;

  QStringView view() const { return m_view; }

 private:
  QVarLengthArray<char16_t, 128> m_buffer;
  QString m_general;
  QStringView m_view;
};

// trimText over a view: the same characters cut, nothing copied.
inline QStringView trimmed(QStringView text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && isSpaceOrBom(text.at(begin))) ++begin;
  while (end > begin && isSpaceOrBom(text.at(end - 1))) --end;
  return text.mid(begin, end - begin);
}

// The parts joined, with `separator` between them when it is not null; one
// allocation instead of one growth step per part.
inline QString join(std::initializer_list<QStringView> parts, QChar separator = QChar()) {
  const bool separated = !separator.isNull();
  qsizetype length = separated && parts.size() > 0 ? qsizetype(parts.size()) - 1 : 0;
  for (QStringView part : parts) length += part.size();
  QString out(length, Qt::Uninitialized);
  QChar* o = out.data();
  bool first = true;
  for (QStringView part : parts) {
    if (separated && !first) *o++ = separator;
    first = false;
    if (!part.isEmpty()) std::memcpy(static_cast<void*>(o), part.data(), size_t(part.size()) * sizeof(QChar));
    o += part.size();
  }
  return out;
}

// trimText, as a view into the text when anything is cut: a body of megabytes is
// not copied to lose its final line break. The view is valid only while the text
// is, so it serves for reading; whatever is kept must be a copy of its own.
inline QString trimmedView(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && isSpaceOrBom(text.at(begin))) ++begin;
  while (end > begin && isSpaceOrBom(text.at(end - 1))) --end;
  if (begin == 0 && end == text.size()) return text;
  return QString::fromRawData(text.constData() + begin, end - begin);
}

}  // namespace tamrik::import_text
