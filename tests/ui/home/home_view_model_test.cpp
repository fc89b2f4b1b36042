/*
 * Checks the home page's view model over a fake controller port. Each test publishes a profile
 * state, or taps the page, and then reads the page's derived labels, flags and emitted signals.
 * The fixture attaches a fresh page to a fresh port before a test publishes anything, so each test
 * sees the page follow the state as it changes. The deferred consent for a pending import needs a
 * short spin of the event loop before it shows. Free rules from the home headers are also checked
 * directly: placeholder server names, the plate's name fallback, the connect pulse's ring
 * geometry, and import messages rendered in the user's language.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <memory>

#include "support/async_test.h"
#include "ui/home/home_rules.h"
#include "ui/home/home_view_model.h"
#include "ui/home/notifier_controller_port.h"
#include "engine/controller/road/import_text.h"
#include "platform/write_refusals.h"
#include "ui/support/fake_controller_port.h"

using namespace std::chrono_literals;
using tamrik::ConnectionRunMode;
using tamrik::ImportResult;
using tamrik::ProfileUiState;
using tamrik::ProfileUiStatePatch;
using tamrik::Server;
using tamrik::VpnConnectionState;
using tamrik::test::FakeControllerPort;
using tamrik::test::makeServer;
using tamrik::test::stateWith;
using tamrik::test::withLanguage;
using tamrik::test::withSubscriptionUrls;
using tamrik::ui::HomeViewModel;

namespace {

// Copies the state through a patch that sets only the pending import address.
ProfileUiState withPending(const ProfileUiState& state, const QString& url) {
  ProfileUiStatePatch patch;
  patch.pendingImportUrl = url;
  return state.copyWith(patch);
}

// The connected server id is assigned to the patch only when one is given.
ProfileUiState withConnection(const ProfileUiState& state, VpnConnectionState connection,
                              std::optional<QString> connectedId = std::nullopt) {
  ProfileUiStatePatch patch;
  patch.connectionState = connection;
  if (connectedId) patch.connectedServerId = connectedId;
  return state.copyWith(patch);
}

// Every test gets its own port and page. setPort runs before any test publishes, so the first
// state a test publishes is also the first state the page sees.
class HomeViewModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port = std::make_unique<FakeControllerPort>();
    vm = std::make_unique<HomeViewModel>();
    vm->setPort(port.get());
  }
  // Lets the page's after-the-frame step run.
  static void nextTurn() { tamrik::test::spinFor(5ms); }

  std::unique_ptr<FakeControllerPort> port;
  std::unique_ptr<HomeViewModel> vm;
  // Berlin's ping of 42 gives the plate a real value. Paris's ping of 0 is shown on the plate as
  // "-" (see PlateNamesTheFocusServerAndItsPing).
  const Server berlin = makeServer("b1", "Berlin 1", "DE", "Berlin", 42);
  const Server paris = makeServer("p1", "Paris", "FR", "Paris", 0);
};

// The local port has published = false, so setPort finds no state at all. The page then falls back
// to inviting texts and keeps the button enabled.
TEST_F(HomeViewModelTest, WithoutAnyStateTheButtonAndPlateInvite) {
  FakeControllerPort starting;
  starting.published = false;
  HomeViewModel page;
  page.setPort(&starting);
  EXPECT_EQ(page.connectLabel(), "Connect");
  EXPECT_EQ(page.connectSubtitle(), "Select a server first");
  EXPECT_TRUE(page.connectEnabled());
  EXPECT_EQ(page.plateServerLine(), "Current server: Server not selected");
  EXPECT_EQ(page.platePingLine(), "Ping: -");
}

// buttonState is 0, 1 or 2 for disconnected, connecting and connected. The subtitle uses the
// connected server first, then the selection, then a fixed text. The button is disabled only while
// connecting.
TEST_F(HomeViewModelTest, ConnectButtonFollowsTheConnectionState) {
  struct Case {
    const char* name;
    ProfileUiState state;
    const char* language;
    int buttonState;
    QString label;
    QString subtitle;
    bool enabled;
  };
  const auto base = stateWith({berlin, paris}, QString("b1"));
  const auto none = stateWith({berlin, paris});
  const Case cases[] = {
      {"disconnected with a selection", base, "en", 0, "Connect", berlin.displayNameSingleFlag(), true},
      {"disconnected without one", none, "en", 0, "Connect", "Select a server first", true},
      {"connecting names the selection", withConnection(base, VpnConnectionState::connecting), "en", 1,
       "Connecting...", berlin.displayNameSingleFlag(), false},
      {"connecting without one", withConnection(none, VpnConnectionState::connecting), "en", 1, "Connecting...",
       "Select a server first", false},
      {"connected names the connected server", withConnection(base, VpnConnectionState::connected, "p1"), "en", 2,
       "Connected", paris.displayNameSingleFlag(), true},
      {"connected falls back to the selection", withConnection(base, VpnConnectionState::connected), "en", 2,
       "Connected", berlin.displayNameSingleFlag(), true},
      {"connected without any server", withConnection(none, VpnConnectionState::connected), "en", 2, "Connected",
       "Session is active", true},
      {"Russian labels", withConnection(base, VpnConnectionState::connecting), "ru", 1, "Подключение...",
       berlin.displayNameSingleFlag(), false},
  };
  // The cases are published in turn onto one page. Each expectation therefore also proves the page
  // updates from the state before it, not only from a first state.
  for (const auto& c : cases) {
    port->publish(withLanguage(c.state, c.language));
    EXPECT_EQ(vm->buttonState(), c.buttonState) << c.name;
    EXPECT_EQ(vm->connectLabel(), c.label) << c.name;
    EXPECT_EQ(vm->connectSubtitle(), c.subtitle) << c.name;
    EXPECT_EQ(vm->connectEnabled(), c.enabled) << c.name;
  }
}

// The focus server is the connected one when there is one, otherwise the selection. Paris's ping
// of 0 makes the second ping line read "-".
TEST_F(HomeViewModelTest, PlateNamesTheFocusServerAndItsPing) {
  port->publish(stateWith({berlin, paris}, QString("b1")));
  EXPECT_EQ(vm->plateServerLine(), "Current server: " + berlin.displayNameSingleFlag());
  EXPECT_EQ(vm->platePingLine(), "Ping: " + berlin.formattedPing());
  port->publish(withConnection(stateWith({berlin, paris}, QString("b1")), VpnConnectionState::connected, "p1"));
  EXPECT_EQ(vm->plateServerLine(), "Current server: " + paris.displayNameSingleFlag());
  EXPECT_EQ(vm->platePingLine(), "Ping: -");
}

// Surrounding spaces and letter case are ignored, and an empty name is treated as a placeholder. A
// generic word with a number or a bracketed tag counts, but a real name that only contains such a
// word does not.
TEST(PlaceholderNames, OnlyWholeGenericNamesArePlaceholders) {
  for (const char* name : {"proxy-01", "[node] 1", "Server", "unknown_3", "default#2", "", "  AUTO  ", "node 7"}) {
    EXPECT_TRUE(tamrik::ui::isPlaceholderName(name)) << name;
  }
  for (const char* name : {"autobahn", "Germany 1", "proxy server", "Сервер", "Berlin"}) {
    EXPECT_FALSE(tamrik::ui::isPlaceholderName(name)) << name;
  }
}

// The fallback order is: the display name, unless it is a placeholder; then the flag plus the
// city, unless the city is "Unknown"; then the flag plus the country code.
TEST(PlaceholderNames, PlateFallsBackToCityThenCountryCode) {
  const auto named = makeServer("a", "Berlin Fast", "DE", "Berlin");
  EXPECT_EQ(tamrik::ui::plateServerName(named), named.displayNameSingleFlag());
  const auto byCity = makeServer("b", "proxy-01", "DE", "Munich");
  EXPECT_EQ(tamrik::ui::plateServerName(byCity), byCity.flagEmoji() + " Munich");
  const auto byCode = makeServer("c", "[node] 1", "DE", "Unknown");
  EXPECT_EQ(tamrik::ui::plateServerName(byCode), byCode.flagEmoji() + " DE");
}

// A non-empty toggleAnswer is a failure text. It becomes connectFailed(text, true). An empty
// string and no answer both count as success and emit nothing, yet the port is still called all
// three times.
TEST_F(HomeViewModelTest, ConnectFailureBecomesANoticeAndSuccessStaysQuiet) {
  port->publish(stateWith({berlin}, QString("b1")));
  QSignalSpy failed(vm.get(), &HomeViewModel::connectFailed);
  port->toggleAnswer = QString("Post-connect via get proxy check failed");
  vm->connectTapped();
  ASSERT_EQ(failed.size(), 1);
  EXPECT_EQ(failed[0][0].toString(), "Post-connect via get proxy check failed");
  EXPECT_TRUE(failed[0][1].toBool());
  port->toggleAnswer = QString("");
  vm->connectTapped();
  port->toggleAnswer.reset();
  vm->connectTapped();
  EXPECT_EQ(failed.size(), 1);
  EXPECT_EQ(port->toggleCalls, 3);
}

// While connecting, the tap never reaches the port, which matches connectEnabled being false.
TEST_F(HomeViewModelTest, TapWhileConnectingDoesNothing) {
  port->publish(withConnection(stateWith({berlin}, QString("b1")), VpnConnectionState::connecting));
  vm->connectTapped();
  EXPECT_EQ(port->toggleCalls, 0);
}

// With hold set, the toggle's answer is delayed until release(). The page is destroyed in between,
// so the late failure has no page left to reach.
TEST_F(HomeViewModelTest, AFailureArrivingAfterThePageIsGoneIsDropped) {
  port->publish(stateWith({berlin}, QString("b1")));
  port->hold = true;
  port->toggleAnswer = QString("No server available");
  vm->connectTapped();
  vm.reset();
  port->release();  // must not touch the destroyed page
  EXPECT_EQ(port->toggleCalls, 1);
}

// The pulse and the notice clear fire only on a change into connected. A repeated connected state
// does not fire them. Going down and coming back up fires them a second time: 2 and 2.
TEST_F(HomeViewModelTest, EachConnectionComingUpClearsTheNoticeAndPulses) {
  QSignalSpy cleared(vm.get(), &HomeViewModel::noticeClearRequested);
  const auto base = stateWith({berlin}, QString("b1"));
  port->publish(base);
  port->publish(withConnection(base, VpnConnectionState::connecting));
  EXPECT_EQ(vm->pulseCount(), 0);
  port->publish(withConnection(base, VpnConnectionState::connected, "b1"));
  EXPECT_EQ(vm->pulseCount(), 1);
  EXPECT_EQ(cleared.size(), 1);
  port->publish(withConnection(base, VpnConnectionState::connected, "b1"));  // traffic ticks
  EXPECT_EQ(vm->pulseCount(), 1);
  port->publish(withConnection(base, VpnConnectionState::connecting));
  port->publish(base);
  port->publish(withConnection(base, VpnConnectionState::connected, "b1"));
  EXPECT_EQ(vm->pulseCount(), 2);
  EXPECT_EQ(cleared.size(), 2);
}

// A first state that is already connected is not a change into connected, so the count stays 0.
TEST_F(HomeViewModelTest, AConnectionAlreadyUpWhenThePageFirstSeesAStateDoesNotPulse) {
  FakeControllerPort starting;
  starting.published = false;
  HomeViewModel page;
  page.setPort(&starting);
  starting.publish(withConnection(stateWith({berlin}, QString("b1")), VpnConnectionState::connected, "b1"));
  EXPECT_EQ(page.pulseCount(), 0);
}

// Blank and non-HTTP addresses are skipped. With none left, the page shows a snack bar and never
// calls import.
TEST_F(HomeViewModelTest, RefreshWithoutAnHttpAddressSaysSo) {
  QSignalSpy snacks(vm.get(), &HomeViewModel::snackBarRequested);
  port->publish(withSubscriptionUrls(stateWith({}), {"  ", "ftp://x"}));
  vm->refreshSubscription();
  ASSERT_EQ(snacks.size(), 1);
  EXPECT_EQ(snacks[0][0].toString(), "No subscription URL to refresh");
  EXPECT_TRUE(port->importCalls.isEmpty());
}

// Only the HTTPS entry survives, trimmed of its spaces, with the scheme matched in any case. The
// snack bar repeats the import answer's message, and the refreshing flag is down again afterwards.
TEST_F(HomeViewModelTest, RefreshKeepsOnlyHttpAddressesInAnyCase) {
  QSignalSpy snacks(vm.get(), &HomeViewModel::snackBarRequested);
  port->publish(withSubscriptionUrls(stateWith({}), {"  ", "ftp://x", " HTTPS://X/sub "}));
  vm->refreshSubscription();
  EXPECT_EQ(port->importCalls, QStringList{"HTTPS://X/sub"});
  ASSERT_EQ(snacks.size(), 1);
  EXPECT_EQ(snacks[0][0].toString(), port->importAnswer.message);
  EXPECT_FALSE(vm->refreshing());
}

// The list shows the servers of the last import; refreshing must bring that
// subscription back, not whichever address was stored first.
TEST_F(HomeViewModelTest, RefreshDownloadsTheSubscriptionWhoseServersAreShown) {
  // storedServerIds maps each subscription address to the server ids its import stored. The page
  // matches the shown servers against these ids. With no match, or nothing shown, it falls back to
  // the last stored address, b.
  const QString a = "https://a.example/sub", b = "https://b.example/sub";
  port->storedServerIds = {{a, {"a1", "a2"}}, {b, {"b1"}}};
  struct Case {
    const char* name;
    QList<Server> shown;
    QString expected;
  };
  const Case cases[] = {
      {"B imported after A", {makeServer("b1", "B")}, b},
      {"A imported again after B", {makeServer("a1", "A"), makeServer("a2", "A2")}, a},
      {"nothing matches: the newest address", {makeServer("z", "Z")}, b},
      {"no servers: the newest address", {}, b},
  };
  for (const auto& c : cases) {
    port->importCalls.clear();
    port->publish(withSubscriptionUrls(stateWith(c.shown), {a, b}));
    vm->refreshSubscription();
    EXPECT_EQ(port->importCalls, QStringList{c.expected}) << c.name;
  }
}

// hold keeps the first import open. The second call arrives while refreshing is true and adds no
// import.
TEST_F(HomeViewModelTest, ASecondRefreshWhileOneRunsIsIgnored) {
  port->publish(withSubscriptionUrls(stateWith({}), {"https://a.example/sub"}));
  port->hold = true;
  vm->refreshSubscription();
  EXPECT_TRUE(vm->refreshing());
  vm->refreshSubscription();
  port->release();
  EXPECT_EQ(port->importCalls.size(), 1);
  EXPECT_FALSE(vm->refreshing());
}

// The refreshing flag must drop even when the import throws, or later refreshes would be refused
// as "already running".
TEST_F(HomeViewModelTest, RefreshClearsItsFlagWhenTheImportThrows) {
  port->publish(withSubscriptionUrls(stateWith({}), {"https://a.example/sub"}));
  port->throwOnImport = true;
  vm->refreshSubscription();
  EXPECT_FALSE(vm->refreshing());
}

// The consent shows only after a turn of the event loop. It names the host but leaves out the path
// and token. Accepting it imports the full address.
TEST_F(HomeViewModelTest, PendingImportWaitsForConsentNamingTheHost) {
  port->publish(withPending(stateWith({}), "https://sub.example.com/abc123token"));
  EXPECT_FALSE(vm->confirmVisible());  // not before the page has drawn
  nextTurn();
  ASSERT_TRUE(vm->confirmVisible());
  EXPECT_EQ(vm->confirmHost(), "sub.example.com");
  EXPECT_TRUE(vm->confirmMessage().contains("sub.example.com"));
  EXPECT_FALSE(vm->confirmMessage().contains("abc123token"));
  EXPECT_EQ(vm->confirmAcceptLabel(), "Import");
  EXPECT_EQ(vm->confirmCancelLabel(), "Cancel");
  EXPECT_TRUE(port->importCalls.isEmpty());

  QSignalSpy snacks(vm.get(), &HomeViewModel::snackBarRequested);
  vm->confirmPendingImport();
  EXPECT_FALSE(vm->confirmVisible());
  EXPECT_EQ(port->importCalls, QStringList{"https://sub.example.com/abc123token"});
  ASSERT_EQ(snacks.size(), 1);
  EXPECT_EQ(snacks[0][0].toString(), port->importAnswer.message);
  EXPECT_EQ(port->clearPendingCalls, 0);  // the import clears it itself
}

// Cancelling clears the pending address through the port without downloading it.
TEST_F(HomeViewModelTest, CancelForgetsThePendingImportWithoutDownloading) {
  port->publish(withPending(stateWith({}), "https://sub.example.com/t"));
  nextTurn();
  vm->cancelPendingImport();
  EXPECT_FALSE(vm->confirmVisible());
  EXPECT_TRUE(port->importCalls.isEmpty());
  EXPECT_EQ(port->clearPendingCalls, 1);
  EXPECT_FALSE(port->current.pendingImportUrl.has_value());
}

// After a failed import, a further turn must not download again. The pending address is cleared
// exactly once and the failure text is shown once.
TEST_F(HomeViewModelTest, AFailingPendingImportIsDownloadedOnceAndForgotten) {
  port->importAnswer = ImportResult{false, "Failed to download subscription. Check URL and internet connection"};
  QSignalSpy snacks(vm.get(), &HomeViewModel::snackBarRequested);
  port->publish(withPending(stateWith({}), "https://sub.example.com/t"));
  nextTurn();
  vm->confirmPendingImport();
  nextTurn();
  EXPECT_EQ(port->importCalls.size(), 1);
  EXPECT_EQ(port->clearPendingCalls, 1);
  EXPECT_FALSE(port->current.pendingImportUrl.has_value());
  ASSERT_EQ(snacks.size(), 1);
  EXPECT_EQ(snacks[0][0].toString(), port->importAnswer.message);
}

// The same address published twice, or again after a cancel, is not offered a second time while
// this page lives. A different address is offered.
TEST_F(HomeViewModelTest, TheSameAddressPendingAgainIsNotOfferedTwice) {
  const auto pending = withPending(stateWith({}), "https://sub.example.com/t");
  port->publish(pending);
  port->publish(pending);
  nextTurn();
  vm->cancelPendingImport();
  port->publish(pending);  // left pending again later while the page lives
  nextTurn();
  EXPECT_FALSE(vm->confirmVisible());
  port->publish(withPending(stateWith({}), "https://other.example.org/t"));
  nextTurn();
  EXPECT_TRUE(vm->confirmVisible());
  EXPECT_EQ(vm->confirmHost(), "other.example.org");
}

// The page is destroyed before its deferred step runs. Nothing is imported or cleared, so the
// address stays pending for a later page.
TEST_F(HomeViewModelTest, APageGoneBeforeItsTurnLeavesTheAddressPending) {
  port->publish(withPending(stateWith({}), "https://sub.example.com/t"));
  vm.reset();
  nextTurn();
  EXPECT_TRUE(port->importCalls.isEmpty());
  EXPECT_EQ(port->clearPendingCalls, 0);
  EXPECT_TRUE(port->current.pendingImportUrl.has_value());
}

// Each language uses its own host. A repeated address would not be offered again (see
// TheSameAddressPendingAgainIsNotOfferedTwice), and the sheet would then stay hidden for later
// cases.
TEST_F(HomeViewModelTest, ConfirmationSpeaksTheFourLanguages) {
  struct Case {
    const char* code;
    const char* accept;
    const char* cancel;
  };
  const Case cases[] = {{"en", "Import", "Cancel"},
                        {"ru", "Импорт", "Отмена"},
                        {"es", "Importar", "Cancelar"},
                        {"de", "Importieren", "Abbrechen"}};
  for (const auto& c : cases) {
    port->publish(withLanguage(withPending(stateWith({}), QString("https://h%1.example/t").arg(c.code)), c.code));
    nextTurn();
    ASSERT_TRUE(vm->confirmVisible()) << c.code;
    EXPECT_EQ(vm->confirmAcceptLabel(), c.accept) << c.code;
    EXPECT_EQ(vm->confirmCancelLabel(), c.cancel) << c.code;
    EXPECT_TRUE(vm->confirmMessage().contains(QString("h%1.example").arg(c.code))) << c.code;
    EXPECT_FALSE(vm->confirmTitle().isEmpty());
  }
}

// The core ended by itself while connected: the page says so in the record's
// language, with the core's last error line below when it left one.
TEST_F(HomeViewModelTest, ACoreThatStoppedBecomesANoticeInTheFourLanguages) {
  struct Case {
    const char* code;
    const char* title;
  };
  const Case cases[] = {{"en", "Connection lost"},
                        {"ru", "Соединение потеряно"},
                        {"es", "Conexión perdida"},
                        {"de", "Verbindung verloren"}};
  for (const auto& c : cases) {
    port->publish(withLanguage(stateWith({berlin}, QString("b1")), c.code));
    emit port->coreStopped(QString("FATAL[0042] router: lost"));
    const auto& notice = vm->noticeSlot()->notice();
    ASSERT_TRUE(notice.has_value()) << c.code;
    EXPECT_EQ(notice->title, QString::fromUtf8(c.title)) << c.code;
    EXPECT_EQ(notice->severity, tamrik::ui::TopNoticeSeverity::error);
    EXPECT_TRUE(notice->message.endsWith("\nFATAL[0042] router: lost")) << notice->message.toStdString();
    EXPECT_GT(notice->message.indexOf(u'\n'), 0) << c.code;

    emit port->coreStopped(QString());
    EXPECT_FALSE(vm->noticeSlot()->notice()->message.contains(u'\n')) << c.code;
  }
}

// Progress runs from 0 to 1 with sizes 300 and 82, and the ring is hidden at both ends. At 1.0,
// grow is 0.44 × 300 = 132 and the corner radius is 17 + 0.7 × 132 = 109.4. At 0.5, both opacities
// are scaled by 0.125.
TEST(ConnectPulse, RingGrowsAndFades) {
  const auto start = tamrik::ui::connectPulseGeometry(0.0, 300, 82);
  EXPECT_FALSE(start.visible);
  const auto end = tamrik::ui::connectPulseGeometry(1.0, 300, 82);
  EXPECT_FALSE(end.visible);
  EXPECT_DOUBLE_EQ(end.grow, 0.44 * 300);
  EXPECT_DOUBLE_EQ(end.cornerRadius, 17 + 0.7 * 0.44 * 300);
  EXPECT_DOUBLE_EQ(end.softWidth, 2.2);
  EXPECT_DOUBLE_EQ(end.sharpWidth, 0.9);
  const auto mid = tamrik::ui::connectPulseGeometry(0.5, 300, 82);
  EXPECT_TRUE(mid.visible);
  EXPECT_DOUBLE_EQ(mid.softOpacity, 0.24 * 0.125);
  EXPECT_DOUBLE_EQ(mid.sharpOpacity, 0.92 * 0.125);
}

}  // namespace

// The import texts the user must act on read in the user's language; the
// others pass as the controller gave them.
TEST(ImportResultInLanguage, ASubscriptionTooLargeReadsInTheUsersLanguage) {
  // Known import texts are translated. An unsupported language ("fr") falls back to English. The
  // download-failed text and success messages pass through unchanged.
  const QString tooLarge = tamrik::controller::import_text::kSubscriptionTooLarge;
  const struct {
    const char* language;
    ImportResult result;
    QString shown;
  } cases[] = {
      {"en", {false, tooLarge}, QStringLiteral("The subscription is larger than 16 MB.")},
      {"ru", {false, tooLarge}, QString::fromUtf8("Подписка больше 16 МБ.")},
      {"es", {false, tooLarge}, QString::fromUtf8("La suscripción ocupa más de 16 MB.")},
      {"de", {false, tooLarge}, QString::fromUtf8("Das Abonnement ist größer als 16 MB.")},
      {"fr", {false, tooLarge}, QStringLiteral("The subscription is larger than 16 MB.")},
      {"de", {false, tamrik::controller::import_text::kSubscriptionTooLargeUnpacked},
       QString::fromUtf8("Das Abonnement ist entpackt größer als 32 MB.")},
      {"es", {false, tamrik::controller::import_text::kDownloadDamaged},
       QString::fromUtf8("No se pudo leer la suscripción: la descarga llegó dañada.")},
      {"en", {false, tamrik::controller::import_text::kDownloadDamaged},
       QStringLiteral("The subscription could not be read: the download was damaged.")},
      {"ru", {false, tamrik::kWriteRefusedText},
       QString::fromUtf8("Не удалось сохранить изменения: диск заполнен или недоступен для записи.")},
      {"ru", {false, tamrik::controller::import_text::kDownloadFailed},
       tamrik::controller::import_text::kDownloadFailed},
      {"ru", {true, QStringLiteral("Imported 3 server(s) from link")}, QStringLiteral("Imported 3 server(s) from link")},
  };
  // Languages repeat across the cases, so the trace tells apart only the language, not which text
  // failed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    const ImportResult shown = tamrik::ui::importResultInLanguage(c.result, QString::fromLatin1(c.language));
    // The success flag must always be carried over unchanged; only the message may be rewritten.
    EXPECT_EQ(shown.success, c.result.success);
    EXPECT_EQ(shown.message, c.shown);
  }
}
