/*
 * Turns a raw connection error into a titled notice in one of four languages and computes the
 * banner's opening animation. resolveTopNoticeData trims and lower-cases the text,
 * classifyTopNoticeCode walks an ordered substring rule table to a TopNoticeCode, packFor picks a
 * fixed text pack indexed by that code, and topNoticeDetailFromRaw may append a shortened copy of
 * the raw text. coreStoppedNoticeData takes its texts from the localisation table instead. The
 * geometry maps an animation value through cubic Bézier easing curves to the banner's size, offset
 * and opacities.
 */
#include "ui/notice/top_notice.h"

#include <QEasingCurve>
#include <QPointF>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <cmath>
#include <array>

#include "app/l10n/app_localizations.h"
#include "common/text.h"

namespace tamrik::ui {

namespace {

// Title texts then one message per code, in TopNoticeCode's order. These texts
// live outside the localisation table and are kept exactly as written, ASCII
// spellings included.
struct NoticePack {
  const char* warningTitle;
  const char* errorTitle;
  // Indexed by size_t(TopNoticeCode), so the nine entries must follow the enum's order, with
  // generic last.
  std::array<const char*, 9> messages;
};

const NoticePack kEnglish{
    "Warning",
    "Connection Error",
    {
        "via get proxy check failed. Core is running, but outbound traffic is blocked.",
        "Local proxy port is already in use. Close other proxy apps and try again.",
        "TUN mode requires Administrator rights. Run Tamrik as Administrator and try again.",
        "Failed to start VPN core. Check config and try again.",
        "Selected server configuration is invalid. Re-import or choose another server.",
        "This connection mode is not supported on the current platform.",
        "Select a server first.",
        "Internal data error. Reload configuration and try again.",
        "Could not establish connection.",
    }};

const NoticePack kRussian{
    "Предупреждение",
    "Ошибка подключения",
    {
        "Проверка via get proxy не прошла. Ядро запущено, но трафик не проходит.",
        "Локальный порт прокси уже занят. Закройте другие proxy-приложения.",
        "Для режима TUN нужны права администратора. Запустите Tamrik от имени администратора и повторите.",
        "Не удалось запустить VPN-ядро. Проверьте конфиг и попробуйте снова.",
        "Конфиг сервера некорректен. Переимпортируйте подписку или выберите другой сервер.",
        "Этот режим подключения не поддерживается на вашей платформе.",
        "Сначала выберите сервер.",
        "Внутренняя ошибка данных. Обновите конфиг и попробуйте снова.",
        "Не удалось установить соединение.",
    }};

const NoticePack kSpanish{
    "Advertencia",
    "Error de Conexion",
    {
        "Fallo la verificacion via get proxy. El core esta activo, pero no hay trafico saliente.",
        "El puerto proxy local ya esta en uso. Cierra otras apps proxy e intentalo de nuevo.",
        "El modo TUN requiere permisos de Administrador. Ejecuta Tamrik como Administrador e intentalo de nuevo.",
        "No se pudo iniciar el core VPN. Revisa la configuracion.",
        "La configuracion del servidor no es valida. Reimporta o elige otro servidor.",
        "Este modo de conexion no esta disponible en esta plataforma.",
        "Primero selecciona un servidor.",
        "Error interno de datos. Actualiza la configuracion.",
        "No se pudo establecer la conexion.",
    }};

const NoticePack kGerman{
    "Warnung",
    "Verbindungsfehler",
    {
        "via get proxy Prufung fehlgeschlagen. Core lauft, aber ausgehender Traffic ist blockiert.",
        "Lokaler Proxy-Port ist bereits belegt. Andere Proxy-Apps schliessen und erneut versuchen.",
        "Der TUN-Modus benoetigt Administratorrechte. Tamrik als Administrator starten und erneut versuchen.",
        "VPN-Core konnte nicht gestartet werden. Konfiguration prufen und erneut versuchen.",
        "Server-Konfiguration ist ungueltig. Bitte neu importieren oder anderen Server waehlen.",
        "Dieser Verbindungsmodus wird auf dieser Plattform nicht unterstuetzt.",
        "Bitte zuerst einen Server auswaehlen.",
        "Interner Datenfehler. Konfiguration aktualisieren und erneut versuchen.",
        "Verbindung konnte nicht hergestellt werden.",
    }};

const NoticePack& packFor(const QString& languageCode) {
  // The code is normalised first; anything other than ru, es or de reads the English pack.
  const QString code = AppLocalizations::normalizeLanguageCode(languageCode);
  if (code == QLatin1String("ru")) return kRussian;
  if (code == QLatin1String("es")) return kSpanish;
  if (code == QLatin1String("de")) return kGerman;
  return kEnglish;
}

// A rule matches when needle occurs and, if alsoNeeded is non-null, that second substring occurs
// too; the text searched is lower-cased, so both must be written in lower case.
struct Rule {
  const char* needle;
  const char* alsoNeeded;
  TopNoticeCode code;
};

// In order; the first match decides. A few rows name failures of the framework
// the engine was first written in; they are cheap to keep.
const Rule kRules[] = {
    {"via get proxy", nullptr, TopNoticeCode::viaProxy},
    {"local port", "already in use", TopNoticeCode::localPortBusy},
    {"no server selected", nullptr, TopNoticeCode::noServer},
    {"invalid vpn configuration", nullptr, TopNoticeCode::invalidConfig},
    {"invalid config", nullptr, TopNoticeCode::invalidConfig},
    {"unsupported operation", nullptr, TopNoticeCode::internalData},
    {"unmodifiable map", nullptr, TopNoticeCode::internalData},
    {"_dependents.isempty", nullptr, TopNoticeCode::internalData},
    {"switch to tun mode", nullptr, TopNoticeCode::unsupportedMode},
    {"switch to proxy mode", nullptr, TopNoticeCode::unsupportedMode},
    {"not supported on this platform", nullptr, TopNoticeCode::unsupportedMode},
    {"run as administrator", nullptr, TopNoticeCode::adminRequired},
    {"run tamrik as administrator", nullptr, TopNoticeCode::adminRequired},
    {"requires administrator rights", nullptr, TopNoticeCode::adminRequired},
    {"requires admin rights", nullptr, TopNoticeCode::adminRequired},
    {"access is denied", nullptr, TopNoticeCode::adminRequired},
    {"permission denied", nullptr, TopNoticeCode::adminRequired},
    {"elevation", nullptr, TopNoticeCode::adminRequired},
    {"desktop core start failed", nullptr, TopNoticeCode::coreStart},
    {"failed to start desktop core", nullptr, TopNoticeCode::coreStart},
    {"failed to start vpn", nullptr, TopNoticeCode::coreStart},
    {"platform plugin is unavailable", nullptr, TopNoticeCode::coreStart},
};

// Texts over 96 UTF-16 units are cut to at most 93, so the three appended dots keep the result
// within 96.
constexpr qsizetype kDetailLimit = 96;
constexpr qsizetype kDetailCut = 93;

// The longest prefix of at most `limit` UTF-16 units that ends on a grapheme
// boundary, so no surrogate pair, combining mark, flag or joined emoji is split.
QString prefixOnBoundary(const QString& text, qsizetype limit) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  finder.setPosition(int(std::min(limit, text.size())));
  // Example: if 93 falls between the two units of a surrogate pair or between a flag's two
  // regional indicators, it is not a boundary and the finder steps back to that grapheme's start,
  // so the prefix is shorter than 93.
  if (!finder.isAtBoundary()) finder.toPreviousBoundary();
  const qsizetype end = std::max<qsizetype>(0, finder.position());
  return text.left(end);
}

double bezier(double t, QPointF c1, QPointF c2) {
  // The single segment runs from (0,0) to (1,1) between the two given control points; t is clamped
  // to 0..1 before evaluation.
  QEasingCurve curve(QEasingCurve::BezierSpline);
  curve.addCubicBezierSegment(c1, c2, QPointF(1, 1));
  return curve.valueForProgress(std::clamp(t, 0.0, 1.0));
}

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

}  // namespace

QString toString(TopNoticeSeverity severity) {
  return severity == TopNoticeSeverity::warning ? QStringLiteral("warning") : QStringLiteral("error");
}

QString TopNoticeData::stableKey() const {
  // Uses the same three fields operator== compares, so equal notices give equal keys.
  return toString(severity) + QLatin1Char('|') + title + QLatin1Char('|') + message;
}

TopNoticeCode classifyTopNoticeCode(const QString& lowerText) {
  // Table order decides: text holding both via get proxy and permission denied is viaProxy, and
  // local port without already in use skips its row and may still match a later one or end as
  // generic.
  for (const Rule& rule : kRules) {
    if (!lowerText.contains(QLatin1String(rule.needle))) continue;
    if (rule.alsoNeeded && !lowerText.contains(QLatin1String(rule.alsoNeeded))) continue;
    return rule.code;
  }
  return TopNoticeCode::generic;
}

std::optional<QString> topNoticeDetailFromRaw(const QString& raw) {
  // Anchored by ^, so only one leading prefix goes: Error: Exception: x keeps Exception: x.
  static const QRegularExpression prefix(QStringLiteral("^(?:exception|error):\\s*"),
                                         QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression spaces(QStringLiteral("\\s+"));
  QString text = raw;
  text.remove(prefix);
  // Every run of white space, newlines included, becomes one space, keeping the detail on a single
  // line.
  text = text.replace(spaces, QStringLiteral(" ")).trimmed();
  if (text.isEmpty()) return std::nullopt;
  // Example: a 120-unit text becomes its first 93 units, fewer if 93 splits a grapheme, plus the
  // three dots, at most 96 in all; a text of exactly 96 units is kept whole.
  if (text.size() > kDetailLimit) return prefixOnBoundary(text, kDetailCut) + QStringLiteral("...");
  return text;
}

bool topNoticeViaProxyHint(const QString& raw) { return raw.toLower().contains(QLatin1String("via get proxy")); }

TopNoticeData resolveTopNoticeData(const QString& languageCode, const QString& raw, bool viaProxyHint) {
  const QString trimmed = trimText(raw);
  // The code comes from the lower-cased text, while the detail is cut from the trimmed text in its
  // own case.
  const TopNoticeCode code = classifyTopNoticeCode(trimmed.toLower());
  const NoticePack& pack = packFor(languageCode);
  TopNoticeData data;
  // A true hint makes the notice a warning whatever the code; without it only viaProxy is a
  // warning and every other code an error.
  data.severity = viaProxyHint || code == TopNoticeCode::viaProxy ? TopNoticeSeverity::warning
                                                                   : TopNoticeSeverity::error;
  data.title = QString::fromUtf8(data.severity == TopNoticeSeverity::warning ? pack.warningTitle : pack.errorTitle);
  data.message = QString::fromUtf8(pack.messages[size_t(code)]);
  const auto detail = topNoticeDetailFromRaw(trimmed);
  if (detail && (code == TopNoticeCode::generic || code == TopNoticeCode::coreStart ||
                 code == TopNoticeCode::adminRequired))
    data.message += QLatin1Char('\n') + *detail;
  return data;
}

TopNoticeData coreStoppedNoticeData(const QString& languageCode, const QString& lastErrorLine) {
  // Always an error, with title and message from the localisation table rather than the packs; a
  // blank last line adds no second line.
  const AppLocalizations l10n = AppLocalizations::forLanguageCode(languageCode);
  TopNoticeData data;
  data.severity = TopNoticeSeverity::error;
  data.title = l10n.t(QStringLiteral("notice.core_stopped_title"));
  data.message = l10n.t(QStringLiteral("notice.core_stopped_message"));
  if (const auto detail = topNoticeDetailFromRaw(lastErrorLine)) data.message += QLatin1Char('\n') + *detail;
  return data;
}

double easeOutCubic(double t) { return bezier(t, {0.215, 0.61}, {0.355, 1.0}); }
double easeInCubic(double t) { return bezier(t, {0.55, 0.055}, {0.675, 0.19}); }
double easeOutBack(double t) { return bezier(t, {0.175, 0.885}, {0.32, 1.275}); }
double easeOut(double t) { return bezier(t, {0.0, 0.0}, {0.58, 1.0}); }

double topNoticeTargetWidth(std::optional<double> availableWidth) {
  // No width or a non-finite one gives 420; otherwise it is clamped to 180..720, so 1000 gives 720
  // and 100 gives 180.
  if (!availableWidth || !std::isfinite(*availableWidth)) return 420;
  return std::clamp(*availableWidth, 180.0, 720.0);
}

TopNoticeBannerGeometry topNoticeBannerGeometry(double k, std::optional<double> availableWidth) {
  const double t = easeOutCubic(clamp01(k));
  // a begins at t = 0.12 and b at t = 0.42, both reaching 1 at t = 1, so the text fades in after
  // the shape has begun to grow; t = 0.5 gives a ≈ 0.432 and b ≈ 0.138.
  const double a = clamp01((t - 0.12) / 0.88);
  const double b = clamp01((t - 0.42) / 0.58);
  const double target = topNoticeTargetWidth(availableWidth);
  TopNoticeBannerGeometry g;
  // easeOutBack rises past 1 before ending at 1, so the width overshoots the target and settles
  // back; at a = 0 the banner is 34 wide and 34 high, at a = 1 target wide and 58 high.
  g.width = 34 + (target - 34) * easeOutBack(a);
  g.height = 34 + (58 - 34) * easeOut(a);
  // The radius goes linearly from 17, half the starting 34, to 14.
  g.radius = 17 + (14 - 17) * a;
  // The banner slides down from 10 above its place to its place as t runs from 0 to 1.
  g.dy = -10 + 10 * t;
  g.opacity = easeOut(t);
  g.textOpacity = easeOut(b);
  return g;
}

}  // namespace tamrik::ui
