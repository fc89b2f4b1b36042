/*
 * Checks the top notice from raw connect error text to the drawn banner. resolveTopNoticeData
 * turns a raw text, a language code and the via-proxy hint into severity, title and message;
 * classifyTopNoticeCode picks the rule, and topNoticeDetailFromRaw cleans and cuts the detail
 * line. NoticeSlot wraps that result with a NoticeTimer and a show counter, and the QML TopNotice
 * binds to a slot. A FakeTimer stands in for the real timer so tests can fire or inspect it by
 * hand.
 */
#include <gtest/gtest.h>

#include <QPointer>
#include <QQuickItem>
#include <chrono>

#include "../theme/qml_render_support.h"
#include "common/errors.h"
#include "support/async_test.h"
#include "engine/runtime/desktop_proxy_runtime.h"
#include "ui/notice/notice_slot.h"
#include "ui/notice/top_notice.h"

namespace tamrik::ui {
namespace {

using namespace std::chrono_literals;

// What the connect button hands the page: the error's text form without its
// leading "Exception:", as the controller formats it.
QString asReturned(const QString& message) { return stripExceptionPrefix(AppError(message).textForm()); }

// One raw input with its expected outcome in English and Russian; the severity must be the same in
// both languages.
struct ClassifierCase {
  QString raw;
  TopNoticeSeverity severity;
  QString enTitle;
  QString enMessage;
  QString ruTitle;
  QString ruMessage;
};

// Expected titles and lead sentences shared by many cases; the generic and admin leads are
// followed by a newline and the detail.
const QString kEnError = QStringLiteral("Connection Error");
const QString kRuError = QStringLiteral("Ошибка подключения");
const QString kEnGeneric = QStringLiteral("Could not establish connection.");
const QString kRuGeneric = QStringLiteral("Не удалось установить соединение.");
const QString kEnAdmin =
    QStringLiteral("TUN mode requires Administrator rights. Run Tamrik as Administrator and try again.");
const QString kRuAdmin = QStringLiteral(
    "Для режима TUN нужны права администратора. Запустите Tamrik от имени администратора и повторите.");
const QString kEnViaProxy =
    QStringLiteral("via get proxy check failed. Core is running, but outbound traffic is blocked.");
const QString kRuViaProxy = QStringLiteral("Проверка via get proxy не прошла. Ядро запущено, но трафик не проходит.");

// Used directly when the expected detail differs from the raw text, for instance once a leading
// "Exception:" has been stripped.
ClassifierCase generic(const QString& raw, const QString& detail) {
  return {raw,
          TopNoticeSeverity::error,
          kEnError,
          kEnGeneric + QLatin1Char('\n') + detail,
          kRuError,
          kRuGeneric + QLatin1Char('\n') + detail};
}
// Long texts show their first 93 characters (all of these are ASCII) and "...".
ClassifierCase generic(const QString& raw) {
  // A 96-character text is kept whole, while a 97-character one becomes 93 characters plus "..."
  // (96 in all), so a cut text never grows past the limit.
  return generic(raw, raw.size() > 96 ? raw.left(93) + QStringLiteral("...") : raw);
}

// Unlike generic, no detail line follows the invalid-config sentence.
ClassifierCase invalidConfig(const QString& raw) {
  return {raw,
          TopNoticeSeverity::error,
          kEnError,
          QStringLiteral("Selected server configuration is invalid. Re-import or choose another server."),
          kRuError,
          QStringLiteral("Конфиг сервера некорректен. Переимпортируйте подписку или выберите другой сервер.")};
}

// Warning severity with a fixed sentence and no detail line.
ClassifierCase viaProxy(const QString& raw) {
  return {raw, TopNoticeSeverity::warning, QStringLiteral("Warning"), kEnViaProxy, QStringLiteral("Предупреждение"),
          kRuViaProxy};
}

// Every text a failed connect can hand back: the runtime's fixed messages and the
// controller's own.
std::vector<ClassifierCase> realErrorTexts() {
  namespace rt = runtime_text;
  // The only runtime text expected to map to the admin sentence; its own text then follows as the
  // detail.
  const QString elevation = asReturned(rt::kElevationRequired);
  // Entries built with asReturned pass through the same prefix stripping the page sees; plain
  // literals are texts that reach the page as they are. Each case is checked on its own, so order
  // in the list has no meaning.
  return {
      // The runtime.
      {elevation, TopNoticeSeverity::error, kEnError, kEnAdmin + QLatin1Char('\n') + elevation, kRuError,
       kRuAdmin + QLatin1Char('\n') + elevation},
      generic(asReturned(rt::kNoFreeProxyPort)),  // no "already in use": not the busy-port kind
      generic(asReturned(rt::kNoFreeApiPort)),
      generic(asReturned(rt::kStartupTimedOut)),
      generic(asReturned(rt::kStartFailedPrefix + QStringLiteral("exit code 1"))),
      generic(asReturned(rt::kExitedPrefix + QStringLiteral("FATAL[0000] start service: bind: address in use"))),
      generic(asReturned(rt::kNotListeningPrefix + QStringLiteral("10 s"))),
      generic(asReturned(rt::kNotListeningPrefix + QStringLiteral("10 s: ERROR[0003] dns: lookup failed"))),
      generic(asReturned(rt::kProxyConfigPrefix +
                         AppError(QStringLiteral("Failed to set Windows proxy registry value: ProxyEnable"))
                             .textForm())),
      viaProxy(asReturned(rt::kViaProxyFailed)),
      viaProxy(asReturned(rt::kServerCheckFailed)),
      generic(asReturned(rt::kTunOutboundFailed)),
      generic(asReturned(rt::kPostConnectFailed)),
      generic(asReturned(rt::kStartCancelled)),
      generic(asReturned(QStringLiteral("Failed to write the core configuration."))),
      generic(asReturned(QStringLiteral("Failed to create the core runtime folder."))),
      viaProxy(QStringLiteral("Post-connect via get proxy check failed")),
      // The controller.
      generic(QStringLiteral("No server available")),
      generic(QStringLiteral("Selected server not found")),
      generic(QStringLiteral("Conflicting VPN app detected: Throne.exe. Tamrik cannot run TUN while it is active. "
                             "Close it completely and retry.")),
      generic(TimeoutError(75s).textForm()),
      generic(TimeoutError(60s, QStringLiteral("Desktop runtime start timed out")).textForm()),
      generic(TimeoutError(8s, QStringLiteral("Loading user preferences timed out")).textForm()),
      {QStringLiteral("Failed to start VPN connection"), TopNoticeSeverity::error, kEnError,
       QStringLiteral("Failed to start VPN core. Check config and try again.\nFailed to start VPN connection"),
       kRuError,
       QStringLiteral("Не удалось запустить VPN-ядро. Проверьте конфиг и попробуйте снова.\nFailed to start VPN "
                      "connection")},
      // Texts the classifier names, as a page can receive them.
      generic(QStringLiteral("Exception: Select a server first"), QStringLiteral("Select a server first")),
      {QStringLiteral("No server selected"), TopNoticeSeverity::error, kEnError, QStringLiteral("Select a server first."),
       kRuError, QStringLiteral("Сначала выберите сервер.")},
      {QStringLiteral("Local port 10808 needs elevation"), TopNoticeSeverity::error, kEnError,
       kEnAdmin + QStringLiteral("\nLocal port 10808 needs elevation"), kRuError,
       kRuAdmin + QStringLiteral("\nLocal port 10808 needs elevation")},
      {QStringLiteral("local port 10808 is ALREADY IN USE"), TopNoticeSeverity::error, kEnError,
       QStringLiteral("Local proxy port is already in use. Close other proxy apps and try again."), kRuError,
       QStringLiteral("Локальный порт прокси уже занят. Закройте другие proxy-приложения.")},
      {QStringLiteral("Invalid VPN configuration: empty server"), TopNoticeSeverity::error, kEnError,
       QStringLiteral("Selected server configuration is invalid. Re-import or choose another server."), kRuError,
       QStringLiteral("Конфиг сервера некорректен. Переимпортируйте подписку или выберите другой сервер.")},
      // The servers the configuration builder refuses.
      invalidConfig(QStringLiteral("Invalid VPN configuration: VLESS flow xtls-rprx-evil is not supported")),
      invalidConfig(QStringLiteral("Invalid VPN configuration: Shadowsocks method no-such-cipher is not supported")),
      invalidConfig(QStringLiteral("Invalid VPN configuration: SNI (sni) holds a control character")),
      {QStringLiteral("Please switch to proxy mode"), TopNoticeSeverity::error, kEnError,
       QStringLiteral("This connection mode is not supported on the current platform."), kRuError,
       QStringLiteral("Этот режим подключения не поддерживается на вашей платформе.")},
  };
}

// Each case is resolved in both languages, with the hint computed from the same raw text; this
// means the viaProxy cases only pass if topNoticeViaProxyHint recognises their text.
TEST(TopNoticeClassifier, RealErrorTextsInTwoLanguages) {
  for (const auto& c : realErrorTexts()) {
    SCOPED_TRACE(c.raw.toStdString());
    const TopNoticeData en = resolveTopNoticeData(QStringLiteral("en"), c.raw, topNoticeViaProxyHint(c.raw));
    EXPECT_EQ(en.severity, c.severity);
    // Comparing as std::string makes gtest print the mismatching texts readably.
    EXPECT_EQ(en.title.toStdString(), c.enTitle.toStdString());
    EXPECT_EQ(en.message.toStdString(), c.enMessage.toStdString());
    const TopNoticeData ru = resolveTopNoticeData(QStringLiteral("ru"), c.raw, topNoticeViaProxyHint(c.raw));
    EXPECT_EQ(ru.severity, c.severity);
    EXPECT_EQ(ru.title.toStdString(), c.ruTitle.toStdString());
    EXPECT_EQ(ru.message.toStdString(), c.ruMessage.toStdString());
  }
}

// Each input matches more than one rule's wording, and the expected code shows which rule wins.
// For example, text with both "via get proxy" and "no server selected" gives viaProxy. "local port
// busy" stays generic, and empty text falls through to generic.
TEST(TopNoticeClassifier, FirstMatchingRuleDecides) {
  struct Case {
    const char* lower;
    TopNoticeCode code;
  };
  const Case cases[] = {
      {"via get proxy and no server selected", TopNoticeCode::viaProxy},
      {"local port busy", TopNoticeCode::generic},
      {"unsupported operation: cannot add", TopNoticeCode::internalData},
      {"unmodifiable map", TopNoticeCode::internalData},
      {"'_dependents.isempty': is not true", TopNoticeCode::internalData},
      {"switch to tun mode", TopNoticeCode::unsupportedMode},
      {"not supported on this platform", TopNoticeCode::unsupportedMode},
      {"run as administrator", TopNoticeCode::adminRequired},
      {"access is denied", TopNoticeCode::adminRequired},
      {"open /dev/net/tun: permission denied", TopNoticeCode::adminRequired},
      {"requires admin rights", TopNoticeCode::adminRequired},
      {"desktop core start failed", TopNoticeCode::coreStart},
      {"failed to start desktop core", TopNoticeCode::coreStart},
      {"platform plugin is unavailable", TopNoticeCode::coreStart},
      {"invalid config", TopNoticeCode::invalidConfig},
      {"", TopNoticeCode::generic},
  };
  // Inputs are already lowercase because the classifier is called with the lowered form.
  for (const auto& c : cases) EXPECT_EQ(classifyTopNoticeCode(QString::fromUtf8(c.lower)), c.code) << c.lower;
}

// With the hint set, severity and title become the warning's, but the message stays the generic
// lead plus the detail.
TEST(TopNoticeClassifier, HintMakesAnyTextAWarning) {
  const TopNoticeData d = resolveTopNoticeData(QStringLiteral("en"), QStringLiteral("No server available"), true);
  EXPECT_EQ(d.severity, TopNoticeSeverity::warning);
  EXPECT_EQ(d.title, QStringLiteral("Warning"));
  EXPECT_EQ(d.message, kEnGeneric + QStringLiteral("\nNo server available"));
  // stableKey joins severity, title and message with "|".
  EXPECT_EQ(d.stableKey(), QStringLiteral("warning|Warning|") + d.message);
}

// The code is trimmed and matched case-insensitively, so " RU " picks Russian. "ru-RU", an unknown
// "pt" and an empty code all fall back to English.
TEST(TopNoticeClassifier, PackByLanguageCode) {
  struct Case {
    const char* code;
    const char* title;
    const char* message;
  };
  const Case cases[] = {
      {"en", "Connection Error", "Select a server first."},
      {" RU ", "Ошибка подключения", "Сначала выберите сервер."},
      {"es", "Error de Conexion", "Primero selecciona un servidor."},
      {"de", "Verbindungsfehler", "Bitte zuerst einen Server auswaehlen."},
      {"pt", "Connection Error", "Select a server first."},
      {"ru-RU", "Connection Error", "Select a server first."},
      {"", "Connection Error", "Select a server first."},
  };
  for (const auto& c : cases) {
    const TopNoticeData d = resolveTopNoticeData(QString::fromUtf8(c.code), QStringLiteral("No server selected"), false);
    EXPECT_EQ(d.title, QString::fromUtf8(c.title)) << c.code;
    EXPECT_EQ(d.message, QString::fromUtf8(c.message)) << c.code;
  }
  // The hint also uses the chosen language pack's warning title.
  EXPECT_EQ(resolveTopNoticeData(QStringLiteral("de"), QStringLiteral("x"), true).title, QStringLiteral("Warnung"));
}

// Cleaning removes one leading "Error:" or "Exception:" in any case, but only when it begins the
// raw text; leading spaces block it. Runs of whitespace become one space, and a text left empty
// gives nullopt.
TEST(TopNoticeDetail, CleaningAndCutting) {
  // 96 is the longest length kept uncut and 97 the shortest that gets cut.
  const QString a96 = QString(96, u'a');
  const QString a97 = QString(97, u'a');
  struct Case {
    QString raw;
    std::optional<QString> detail;
  };
  const Case cases[] = {
      {QStringLiteral("Error:\n\n a \t b"), QStringLiteral("a b")},
      {QStringLiteral("EXCEPTION:   boom"), QStringLiteral("boom")},
      {QStringLiteral("Exception: Error: twice"), QStringLiteral("Error: twice")},  // one prefix only
      {QStringLiteral("  Exception: at start only"), QStringLiteral("Exception: at start only")},
      {QStringLiteral("Exception:"), std::nullopt},
      {QStringLiteral(" \n "), std::nullopt},
      {a96, a96},
      {a97, QString(93, u'a') + QStringLiteral("...")},
  };
  for (const auto& c : cases) EXPECT_EQ(topNoticeDetailFromRaw(c.raw), c.detail) << c.raw.toStdString();
}

// The cut backs off to the end of the last whole character cluster within 93 UTF-16 units. For
// example, 89 x plus a four-unit flag ends exactly at unit 93 and stays, while 91 x plus the flag
// spans units 92 to 95 and is dropped whole. The family emoji is three two-unit emoji and two
// joiners, eight units, so after 88 x it spans 89 to 96 and goes too.
TEST(TopNoticeDetail, CutNeverSplitsACharacterOrEmoji) {
  const QString flag = QStringLiteral("\U0001F1E9\U0001F1EA");  // two code points, four UTF-16 units
  const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467");
  const QString emoji = QStringLiteral("\U0001F600");
  struct Case {
    QString raw;
    QString expected;
  };
  const Case cases[] = {
      // The 93rd unit would be the first half of a surrogate pair.
      {QString(92, u'x') + emoji + QString(10, u'y'), QString(92, u'x') + QStringLiteral("...")},
      // A flag that straddles the cut is dropped whole.
      {QString(91, u'x') + flag + QString(10, u'y'), QString(91, u'x') + QStringLiteral("...")},
      {QString(89, u'x') + flag + QString(10, u'y'), QString(89, u'x') + flag + QStringLiteral("...")},
      {QString(88, u'x') + family + QString(10, u'y'), QString(88, u'x') + QStringLiteral("...")},
      // A base letter with its combining accent stays together.
      {QString(92, u'x') + QStringLiteral("e\u0301") + QString(10, u'y'), QString(92, u'x') + QStringLiteral("...")},
  };
  for (const auto& c : cases) {
    const auto detail = topNoticeDetailFromRaw(c.raw);
    ASSERT_TRUE(detail.has_value());
    EXPECT_EQ(*detail, c.expected);
    EXPECT_EQ(detail->toUtf8().size() > 0, true);
    // The unit just before the "..." must not be the first half of a surrogate pair.
    EXPECT_FALSE(detail->isEmpty() || detail->at(detail->size() - 4).isHighSurrogate());
  }
}

// topNoticeBannerGeometry(progress, available width): at progress 1 the width is the available
// width held within 180 to 720, or 420 when none is given. At 0 the banner is a 34-unit circle, 10
// units higher and invisible.
TEST(TopNoticeBanner, GeometryEndPointsAndWidths) {
  struct Case {
    std::optional<double> available;
    double width;
  };
  // 100 is raised to 180, 2000 is capped at 720, 500 is kept, and no width gives 420.
  const Case cases[] = {{100.0, 180}, {2000.0, 720}, {500.0, 500}, {std::nullopt, 420}};
  for (const auto& c : cases) {
    const auto end = topNoticeBannerGeometry(1, c.available);
    EXPECT_NEAR(end.width, c.width, 1e-6);
    EXPECT_NEAR(end.height, 58, 1e-6);
    EXPECT_NEAR(end.radius, 14, 1e-6);
    EXPECT_NEAR(end.dy, 0, 1e-6);
    EXPECT_NEAR(end.opacity, 1, 1e-6);
    EXPECT_NEAR(end.textOpacity, 1, 1e-6);
  }
  const auto start = topNoticeBannerGeometry(0, 400.0);
  EXPECT_NEAR(start.width, 34, 1e-6);
  EXPECT_NEAR(start.height, 34, 1e-6);
  EXPECT_NEAR(start.radius, 17, 1e-6);
  EXPECT_NEAR(start.dy, -10, 1e-6);
  EXPECT_NEAR(start.opacity, 0, 1e-6);
  // The width overshoots its target on the way (ease-out-back), then settles.
  double widest = 0;
  // Sampling 101 evenly spaced progress values is enough to catch the overshoot above the 400
  // target.
  for (int i = 0; i <= 100; ++i) widest = std::max(widest, topNoticeBannerGeometry(i / 100.0, 400.0).width);
  EXPECT_GT(widest, 400);
  // Texts appear only after the pill has opened part of the way.
  EXPECT_EQ(topNoticeBannerGeometry(0.1, 400.0).textOpacity, 0);
}

// A timer the test fires by hand.
struct FakeTimer final : NoticeTimer {
  // The state lives in a shared_ptr so the fixture can still read counts and reach the callback
  // after the timer itself is moved into the NoticeSlot.
  struct State {
    int starts = 0;
    int cancels = 0;
    int interval = 0;
    std::function<void()> fire;
  };
  std::shared_ptr<State> state = std::make_shared<State>();
  void start(int intervalMs, std::function<void()> fire) override {
    ++state->starts;
    state->interval = intervalMs;
    state->fire = std::move(fire);
  }
  void cancel() override {
    ++state->cancels;
    // Only the stored callback is dropped; a copy taken earlier can still be called, which the
    // stale-timer test relies on.
    state->fire = nullptr;
  }
};

// Builds a NoticeSlot over a FakeTimer while keeping a handle on the timer's shared state.
struct SlotFixture {
  std::shared_ptr<FakeTimer::State> timer;
  std::unique_ptr<NoticeSlot> slot;
  SlotFixture() {
    auto t = std::make_unique<FakeTimer>();
    // Taken before the move, since t is empty afterwards.
    timer = t->state;
    slot = std::make_unique<NoticeSlot>(std::move(t));
  }
  void fire() {
    // The callback is copied before the call because firing can make the slot cancel or restart
    // the timer, which replaces state->fire while it runs.
    auto f = timer->fire;
    if (f) f();
  }
};

TEST(NoticeSlot, ShowsForSixSecondsAndANewerNoticeKeepsItsFullTime) {
  SlotFixture f;
  EXPECT_FALSE(f.slot->hasNotice());
  // The banner key is "empty" when nothing is shown.
  EXPECT_EQ(f.slot->bannerKey(), QStringLiteral("empty"));

  f.slot->showConnectResult(QStringLiteral("No server available"));
  EXPECT_TRUE(f.slot->hasNotice());
  EXPECT_EQ(f.timer->interval, 6000);
  auto firstFire = f.timer->fire;
  const QString firstKey = f.slot->bannerKey();
  // The banner key is "notice_" plus the show count, "|", and the stable key; the first show is
  // count 1.
  EXPECT_EQ(firstKey, QStringLiteral("notice_1|error|Connection Error|") + f.slot->message());

  // A second notice three seconds later: the first timer is cancelled, and even
  // if it fired late it would not clear the newer notice.
  f.slot->showConnectResult(QStringLiteral("No server selected"));
  // Each show cancels any running timer before starting its own, so two shows give at least two
  // cancels.
  EXPECT_GE(f.timer->cancels, 2);
  // A stale copy of the first callback is fired late, and the newer notice must survive it.
  firstFire();
  EXPECT_TRUE(f.slot->hasNotice());
  EXPECT_EQ(f.slot->message(), QStringLiteral("Select a server first."));
  // Only the current timer's callback clears the notice.
  f.fire();
  EXPECT_FALSE(f.slot->hasNotice());
}

// An empty string, nullopt and whitespace-only text are all ignored and start no timer.
TEST(NoticeSlot, SameTextAgainGetsANewKeyAndEmptyResultsShowNothing) {
  SlotFixture f;
  f.slot->showConnectResult(QString());
  f.slot->showConnectResult(std::optional<QString>());
  f.slot->showConnectResult(QStringLiteral("   "));
  EXPECT_FALSE(f.slot->hasNotice());
  EXPECT_EQ(f.timer->starts, 0);

  f.slot->showConnectResult(QStringLiteral("No server available"));
  const QString first = f.slot->bannerKey();
  const QString stable = f.slot->stableKey();
  f.slot->showConnectResult(QStringLiteral("No server available"));
  // Each show raises the sequence, so the same text again gets a new banner key while its stable
  // key stays the same.
  EXPECT_NE(f.slot->bannerKey(), first);
  EXPECT_EQ(f.slot->stableKey(), stable);
  EXPECT_EQ(f.slot->sequence(), 2);
}

TEST(NoticeSlot, ClearCancelsTheTimerAndLanguageApplies) {
  SlotFixture f;
  f.slot->setLanguageCode(QStringLiteral("es"));
  f.slot->showConnectResult(QStringLiteral("Post-connect via get proxy check failed"));
  EXPECT_EQ(f.slot->severity(), QStringLiteral("warning"));
  EXPECT_EQ(f.slot->title(), QStringLiteral("Advertencia"));
  int changes = 0;
  // Connected after the show, so only changes made by clear are counted.
  QObject::connect(f.slot.get(), &NoticeSlot::noticeChanged, [&] { ++changes; });
  f.slot->clear();
  EXPECT_FALSE(f.slot->hasNotice());
  // Clear cancels the timer, which leaves no callback stored.
  EXPECT_FALSE(f.timer->fire);
  f.slot->clear();  // nothing shown: no change signal
  EXPECT_EQ(changes, 1);
}

// The slot is handed to the QML scene as the noticeSlot property of a 520x110 root.
TEST(TopNoticeQml, ShowsTheSlotsNoticeAndReplacesIt) {
  test::QmlHarness h;
  SlotFixture f;
  QQuickItem* item = h.load(R"(
import QtQuick
import Tamrik
Rectangle {
    property NoticeSlot noticeSlot
    color: Theme.pageBackground
    TopNotice {
        objectName: "notice"
        slot: noticeSlot
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.topMargin: 16
        anchors.rightMargin: 16
        width: 460
    }
}
)",
                            520, 110, {{QStringLiteral("noticeSlot"), QVariant::fromValue<QObject*>(f.slot.get())}});
  ASSERT_NE(item, nullptr) << h.errors.toStdString();
  auto* notice = h.find<QQuickItem>(QStringLiteral("notice"));
  ASSERT_NE(notice, nullptr);
  // No banner exists before any notice is shown.
  EXPECT_EQ(notice->property("currentBanner").value<QQuickItem*>(), nullptr);

  // The runtime text is passed without asReturned, and the expected message carries it unchanged
  // after the admin sentence.
  f.slot->showConnectResult(runtime_text::kElevationRequired);
  auto* banner = notice->property("currentBanner").value<QQuickItem*>();
  ASSERT_NE(banner, nullptr);
  auto* title = banner->findChild<QQuickItem*>(QStringLiteral("topNoticeTitle"));
  auto* message = banner->findChild<QQuickItem*>(QStringLiteral("topNoticeMessage"));
  ASSERT_TRUE(title && message);
  EXPECT_EQ(title->property("text").toString(), QStringLiteral("Connection Error"));
  EXPECT_EQ(message->property("text").toString(), kEnAdmin + QLatin1Char('\n') + runtime_text::kElevationRequired);
  EXPECT_EQ(banner->findChild<QQuickItem*>(QStringLiteral("topNoticeIcon"))->property("kind").toString(),
            QStringLiteral("error"));

  // Let the opening animation finish, then look at it.
  ASSERT_TRUE(test::spinUntil([&] { return banner->property("k").toDouble() >= 1.0; }, 3s));
  ASSERT_TRUE(test::spinUntil([&] { return banner->property("s").toDouble() >= 1.0; }, 3s));
  test::spinFor(50ms);
  EXPECT_NEAR(banner->width(), 460, 0.5);
  EXPECT_NEAR(banner->height(), 58, 0.5);
  h.grab().save(test::renderPath(QStringLiteral("top_notice_error.png")));

  // A warning replaces it; the old banner leaves and goes away.
  f.slot->showConnectResult(runtime_text::kViaProxyFailed);
  auto* next = notice->property("currentBanner").value<QQuickItem*>();
  ASSERT_NE(next, nullptr);
  // Each new notice gets a new banner object rather than updating the old one.
  EXPECT_NE(next, banner);
  EXPECT_EQ(next->findChild<QQuickItem*>(QStringLiteral("topNoticeTitle"))->property("text").toString(),
            QStringLiteral("Warning"));
  // The QPointer turns null once the leaving banner item is destroyed, which marks the end of its
  // exit.
  QPointer<QQuickItem> leaving(banner);
  ASSERT_TRUE(test::spinUntil([&] { return leaving.isNull(); }, 3s));
  ASSERT_TRUE(test::spinUntil([&] { return next->property("k").toDouble() >= 1.0; }, 3s));
  test::spinFor(50ms);
  h.grab().save(test::renderPath(QStringLiteral("top_notice_warning.png")));

  // Cleared: the banner leaves and nothing is current.
  f.slot->clear();
  // The current banner turns null at once on clear, even while the old one is still leaving.
  EXPECT_EQ(notice->property("currentBanner").value<QQuickItem*>(), nullptr);
}

}  // namespace
}  // namespace tamrik::ui
