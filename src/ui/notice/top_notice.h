#pragma once

#include <QString>
#include <optional>

namespace tamrik::ui {

enum class TopNoticeSeverity { warning, error };
QString toString(TopNoticeSeverity severity);

// A short-lived notice at the top of a page, made from a failed connection's text.
struct TopNoticeData {
  QString title;
  QString message;
  TopNoticeSeverity severity = TopNoticeSeverity::error;

  // "warning|Title|Message": two notices with the same key look the same.
  QString stableKey() const;
  bool operator==(const TopNoticeData&) const = default;
};

// The kinds of failure the notice tells apart, each with its own fixed message.
enum class TopNoticeCode {
  viaProxy,
  localPortBusy,
  adminRequired,
  coreStart,
  invalidConfig,
  unsupportedMode,
  noServer,
  internalData,
  generic,
};

// Sorts a lower-cased, trimmed error text by the substrings of the engine's fixed
// English messages; the first matching rule decides.
TopNoticeCode classifyTopNoticeCode(const QString& lowerText);

// The raw text as a detail line: one leading "Exception:"/"Error:" removed, white
// space collapsed, over 96 characters cut to 93 + "...". The cut never splits a
// character or an emoji: it falls back to the last whole one. None when empty.
std::optional<QString> topNoticeDetailFromRaw(const QString& raw);

// Whether the pages pass the via-proxy hint for this raw text.
bool topNoticeViaProxyHint(const QString& raw);

// The notice for a raw error text in a language ("ru", "es", "de"; anything else
// reads English). The code's message; generic, core-start and admin failures add
// the detail on a second line.
TopNoticeData resolveTopNoticeData(const QString& languageCode, const QString& raw, bool viaProxyHint);

// The notice for a core that ended by itself while connected, in a language,
// with the core's last error line (if any) as the detail.
TopNoticeData coreStoppedNoticeData(const QString& languageCode, const QString& lastErrorLine);

// The banner's opening animation, for a controller value k in 0..1 and the width
// the page offers (none: unbounded).
struct TopNoticeBannerGeometry {
  double width = 0;
  double height = 0;
  double radius = 0;
  double dy = 0;
  double opacity = 0;
  double textOpacity = 0;
};
TopNoticeBannerGeometry topNoticeBannerGeometry(double k, std::optional<double> availableWidth);
double topNoticeTargetWidth(std::optional<double> availableWidth);

// The three curves the notice animates with, as the cubic Bézier curves they are.
double easeOutCubic(double t);
double easeInCubic(double t);
double easeOutBack(double t);
double easeOut(double t);

}  // namespace tamrik::ui
