#pragma once

#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <optional>

namespace tamrik {

// Trims, then strips leading quotes and opening brackets (with the blanks after
// them) and trailing punctuation, quotes and closing brackets (with the blanks
// before them): "<https://a.example/x>." gives "https://a.example/x".
QString cleanUrlCandidate(const QString& text);

// True when the text begins with "http://" or "https://" in any letter case.
bool startsWithHttpScheme(const QString& text);

// The query's parameters in their order, names and values percent-decoded once
// (malformed UTF-8 replaced). "+" reads as a blank, as in a submitted form, except
// in values that are themselves http(s) addresses: there "+" is a literal
// character and turning it into a blank would change the address.
QList<QPair<QString, QString>> decodedQueryItems(const QUrl& url);

// A token that becomes the path of a managed subscription address, without its
// leading and trailing "/": only unreserved characters, "%", "+", "=" and "/",
// and no empty, "." or ".." segment (as written or once decoded), which would
// point the built address elsewhere on the service's host. None when unusable.
std::optional<QString> managedTokenPath(const QString& token);

// The URL's text form with every escape kept as sent (never the "pretty" form that
// turns "%20" back into a blank), without its fragment, and with one trailing "/"
// removed when the text ends in one.
QString rebuiltAddress(QUrl url);

}  // namespace tamrik
