/*
 * Stateless helpers that turn pasted or parsed text into addresses: peeling wrapping punctuation,
 * vetting a path token, decoding query items and giving a fixed text form.
 */
#include "servers/network/url_text.h"

#include <QRegularExpression>

#include "common/text.h"

namespace tamrik {

namespace {
bool isOpening(QChar c) { return QStringLiteral("\"'`([{<").contains(c); }
bool isClosing(QChar c) { return QStringLiteral(".,;:!?)]}>\"'`").contains(c); }
}  // namespace

QString cleanUrlCandidate(const QString& text) {
  QString t = trimText(text);
  while (!t.isEmpty() && isOpening(t.front())) {
    t.remove(0, 1);
    qsizetype i = 0;
    while (i < t.size() && isSpaceOrBom(t.at(i))) ++i;
    t.remove(0, i);
  }
  while (!t.isEmpty() && isClosing(t.back())) {
    t.chop(1);
    qsizetype end = t.size();
    while (end > 0 && isSpaceOrBom(t.at(end - 1))) --end;
    t.truncate(end);
  }
  return t;
}

std::optional<QString> managedTokenPath(const QString& token) {
  static const QRegularExpression allowed(QStringLiteral("^[A-Za-z0-9._~%+=/-]+$"));
  // Outer slashes are dropped before the check, so "/abc/" yields "abc"; an inner "//" still
  // leaves an empty segment and is refused.
  QString t = token;
  while (t.startsWith(u'/')) t.remove(0, 1);
  while (t.endsWith(u'/')) t.chop(1);
  if (t.isEmpty() || !allowed.match(t).hasMatch()) return std::nullopt;
  for (const QString& segment : t.split(u'/')) {
    if (segment.isEmpty()) return std::nullopt;
    const QString decoded = QUrl::fromPercentEncoding(segment.toUtf8());
    // Testing the decoded form too refuses "%2e%2e", which reads as ".." once decoded.
    for (const QString& s : {segment, decoded})
      if (s == QStringLiteral(".") || s == QStringLiteral("..")) return std::nullopt;
  }
  return t;
}

bool startsWithHttpScheme(const QString& text) {
  return text.startsWith(QStringLiteral("http://"), Qt::CaseInsensitive) ||
         text.startsWith(QStringLiteral("https://"), Qt::CaseInsensitive);
}

QList<QPair<QString, QString>> decodedQueryItems(const QUrl& url) {
  QList<QPair<QString, QString>> items;
  if (!url.hasQuery()) return items;
  const QString raw = url.query(QUrl::FullyEncoded);
  for (const QString& part : raw.split(u'&', Qt::SkipEmptyParts)) {
    const qsizetype eq = part.indexOf(u'=');
    QString name = eq < 0 ? part : part.left(eq);
    QString value = eq < 0 ? QString() : part.mid(eq + 1);
    name.replace(u'+', QStringLiteral("%20"));
    const QString onceDecoded = QUrl::fromPercentEncoding(value.toUtf8());
    if (!startsWithHttpScheme(trimText(onceDecoded))) value.replace(u'+', QStringLiteral("%20"));
    items.append({QUrl::fromPercentEncoding(name.toUtf8()), QUrl::fromPercentEncoding(value.toUtf8())});
  }
  return items;
}

QString rebuiltAddress(QUrl url) {
  url.setFragment(QString());
  QString text = QString::fromUtf8(url.toEncoded(QUrl::FullyEncoded));
  if (text.endsWith(u'/')) text.chop(1);
  return text;
}

}  // namespace tamrik
