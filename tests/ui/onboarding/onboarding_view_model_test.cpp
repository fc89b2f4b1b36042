/*
 * Tests the onboarding view model against a fake controller port: which texts enable import, how
 * app links are rewritten before import, how finishing writes map mode, run mode and the seen flag
 * in that order before a go request, and how labels, errors and snack bars follow an import. Each
 * test works on a model built by open(), which wires a clipboard reader over the fixture's
 * clipboard field, a short success pause and the port, then attaches spies to the snack bar and
 * navigation signals. Asynchronous steps are awaited by spinning the event loop until the go spy
 * fills or a fixed time passes.
 */
#include <gtest/gtest.h>

#include <QMetaProperty>
#include <QSignalSpy>
#include <memory>

#include "engine/controller/road/import_text.h"
#include "support/async_test.h"
#include "ui/onboarding/onboarding_view_model.h"
#include "ui/support/fake_controller_port.h"

using namespace std::chrono_literals;
using tamrik::ConnectionRunMode;
using tamrik::ImportResult;
using tamrik::test::FakeControllerPort;
using tamrik::ui::OnboardingViewModel;

namespace {

// Holds one view model at a time plus the fake port, the clipboard text and two signal spies; a
// test may call open() again to replace the model and spies while the port and its recorded calls
// stay.
class OnboardingTest : public ::testing::Test {
 protected:
  void SetUp() override { open(); }

  // Reassigning the unique_ptrs destroys the previous model and its spies. The spies are attached
  // after setPort, so signals emitted during setPort are not recorded. The reader captures this
  // and returns clipboard as it is when called, not as it was when open() ran.
  void open() {
    vm = std::make_unique<OnboardingViewModel>();
    vm->setClipboardReader([this] { return clipboard; });
    // Keeps the wait between a successful import and navigation short; one test raises it to type
    // during the pause.
    vm->setSuccessPause(20ms);
    vm->setPort(&port);
    snacks = std::make_unique<QSignalSpy>(vm.get(), &OnboardingViewModel::snackBarRequested);
    gos = std::make_unique<QSignalSpy>(vm.get(), &OnboardingViewModel::goRequested);
  }
  // Collects the first argument of each recorded emission as text, in emission order; two snack
  // bars give a two-item list.
  QStringList spied(const QSignalSpy& spy) const {
    QStringList out;
    for (const auto& call : spy) out << call[0].toString();
    return out;
  }
  // Spins the event loop until at least one go request is recorded, giving up after five seconds;
  // false on timeout lets callers ASSERT on it.
  bool waitForGo() {
    return tamrik::test::spinUntil([&] { return !gos->isEmpty(); }, 5s);
  }

  QString clipboard;
  FakeControllerPort port;
  std::unique_ptr<OnboardingViewModel> vm;
  std::unique_ptr<QSignalSpy> snacks;
  std::unique_ptr<QSignalSpy> gos;
};

// Each text goes both to inputChanged and to the static canImport, and both must agree. Accepted
// are http or https with a host and no spaces, in any case and with surrounding whitespace, and
// the app's own scheme even with nothing after it; refused are blank text, other schemes, missing
// slashes or host, a space in the host and port 99999.
TEST_F(OnboardingTest, ImportButtonEnablingFollowsTheTypedText) {
  struct Case {
    const char* text;
    bool enabled;
  };
  const Case cases[] = {
      {"", false},
      {"   \n ", false},
      {"word", false},
      {"ftp://x.com/a", false},
      {"https://", false},
      {"https:example.com", false},
      {"https:/x", false},
      {"https://exa mple.com", false},
      {"https://host:99999/x", false},
      {"HTTPS://Sub.Tamrik.App/abc", true},
      {"http://x.y/z", true},
      {"  https://sub.tamrik.app/abc  ", true},
      {"tamrik://import/abc", true},
      {"TAMRIK://whatever", true},
      {"tamrik://", true},
  };
  for (const Case& c : cases) {
    vm->inputChanged(QString::fromUtf8(c.text));
    EXPECT_EQ(vm->importEnabled(), c.enabled) << c.text;
    EXPECT_EQ(OnboardingViewModel::canImport(QString::fromUtf8(c.text)), c.enabled) << c.text;
  }
}

// For each case a fresh model is opened and the import log cleared, then the exact string sent to
// the port is checked. App-scheme links with the import host, in any case, become an https
// subscription address taken from the path or from a percent-encoded url query; the open host and
// an empty path pass through unchanged, and the port is set to refuse them.
TEST_F(OnboardingTest, AppLinksAreImportedAsTheirSubscriptionAddress) {
  struct Case {
    const char* typed;
    const char* sent;
    bool refused;  // the controller answers that only subscription links are supported
  };
  const Case cases[] = {
      {"tamrik://import/abc", "https://sub.tamrik.app/abc", false},
      {"  TAMRIK://IMPORT/abc ", "https://sub.tamrik.app/abc", false},
      {"tamrik://import?url=https%3A%2F%2Fsub.tamrik.app%2Fxyz", "https://sub.tamrik.app/xyz", false},
      {"tamrik://open/abc", "tamrik://open/abc", true},
      {"tamrik://import/", "tamrik://import/", true},
      {"https://sub.tamrik.app/abc", "https://sub.tamrik.app/abc", false},
  };
  for (const Case& c : cases) {
    open();
    port.importCalls.clear();
    // A refusal returns the shared only-subscription-links message, so the error field and the
    // single snack bar can be compared with it.
    port.importAnswer = c.refused ? ImportResult{false, tamrik::controller::import_text::kOnlySubscriptionLinks}
                                  : ImportResult{true, QStringLiteral("Imported 2 server(s) from link")};
    vm->inputChanged(QString::fromUtf8(c.typed));
    vm->importLink(QString::fromUtf8(c.typed));
    ASSERT_EQ(port.importCalls, QStringList{QString::fromUtf8(c.sent)}) << c.typed;
    // Gives the answer time to reach the model before its labels are read.
    tamrik::test::spinFor(5ms);
    if (c.refused) {
      EXPECT_EQ(vm->importButtonLabel(), "Retry") << c.typed;
      EXPECT_EQ(vm->importError(), tamrik::controller::import_text::kOnlySubscriptionLinks) << c.typed;
      EXPECT_EQ(spied(*snacks), QStringList{tamrik::controller::import_text::kOnlySubscriptionLinks}) << c.typed;
    } else {
      EXPECT_EQ(vm->importButtonLabel(), "Imported") << c.typed;
      EXPECT_TRUE(snacks->isEmpty()) << c.typed;
    }
  }
}

// With no published state the page has no modes, so finish and import do nothing; the first
// published state supplies the map and run modes, and later states do not change them.
TEST_F(OnboardingTest, ModesComeOnlyFromAPublishedStateAndFinishingWaitsForIt) {
  // The model opened below therefore sees no controller state yet.
  port.published = false;
  port.current = tamrik::test::withStartView(port.current, false, ConnectionRunMode::proxy);
  open();
  EXPECT_FALSE(vm->modesLoaded());
  EXPECT_FALSE(vm->finishEnabled());
  vm->inputChanged("https://sub.tamrik.app/abc");
  EXPECT_FALSE(vm->importEnabled());
  // Both calls happen while modes are unknown; after the spin, neither a write, an import nor a go
  // request may appear.
  vm->finish();
  vm->importLink("https://sub.tamrik.app/abc");
  tamrik::test::spinFor(5ms);
  EXPECT_TRUE(port.settingCalls.isEmpty());
  EXPECT_TRUE(port.importCalls.isEmpty());
  EXPECT_TRUE(gos->isEmpty());

  // The controller has read the stored map view and TUN mode.
  port.publish(tamrik::test::withStartView(port.current, true, ConnectionRunMode::tun));
  EXPECT_TRUE(vm->modesLoaded());
  EXPECT_TRUE(vm->mapMode());
  EXPECT_EQ(vm->runMode(), "tun");
  EXPECT_TRUE(vm->finishEnabled());
  EXPECT_TRUE(vm->importEnabled());

  // Taken once: a later state does not change what the page stores.
  port.publish(tamrik::test::withStartView(port.current, false, ConnectionRunMode::proxy));
  EXPECT_TRUE(vm->mapMode());
  vm->finish();
  // Finishing stores what the first published state held, map on and TUN, not the proxy state
  // published last, and goes to the map view.
  ASSERT_TRUE(waitForGo());
  EXPECT_EQ(port.settingCalls,
            (QStringList{"setMapMode(true)", "setConnectionRunMode(tun)", "setOnboardingSeen()"}));
  EXPECT_EQ(spied(*gos), QStringList{"/map"});
}

// Skipping and a successful import both end in the same three writes in fixed order, then one go
// request whose target follows the stored map mode: /map when it is on, /servers when off.
TEST_F(OnboardingTest, FinishingWritesTheThreeChoicesInOrderThenOpensTheStartView) {
  struct Case {
    const char* name;
    bool storedMap;
    ConnectionRunMode storedMode;
    bool throughImport;
    QStringList writes;
    QString destination;
  };
  const Case cases[] = {
      {"skip on a fresh profile", false, ConnectionRunMode::proxy, false,
       {"setMapMode(false)", "setConnectionRunMode(proxy)", "setOnboardingSeen()"}, "/servers"},
      {"done with map and TUN stored", true, ConnectionRunMode::tun, false,
       {"setMapMode(true)", "setConnectionRunMode(tun)", "setOnboardingSeen()"}, "/map"},
      {"import on a fresh profile", false, ConnectionRunMode::proxy, true,
       {"setMapMode(false)", "setConnectionRunMode(proxy)", "setOnboardingSeen()"}, "/servers"},
      {"import with map and proxy stored", true, ConnectionRunMode::proxy, true,
       {"setMapMode(true)", "setConnectionRunMode(proxy)", "setOnboardingSeen()"}, "/map"},
  };
  for (const Case& c : cases) {
    port.settingCalls.clear();
    // Publishing before open() gives the new model its modes from the start, so finish and import
    // are usable at once.
    port.publish(tamrik::test::withStartView(tamrik::ProfileUiState::initial(), c.storedMap, c.storedMode));
    open();
    if (c.throughImport) {
      vm->setPage(1);
      vm->inputChanged("https://sub.tamrik.app/abc");
      vm->importLink("https://sub.tamrik.app/abc");
    } else {
      vm->finish();
    }
    ASSERT_TRUE(waitForGo()) << c.name;
    EXPECT_EQ(port.settingCalls, c.writes) << c.name;
    EXPECT_EQ(spied(*gos), QStringList{c.destination}) << c.name;
    EXPECT_TRUE(snacks->isEmpty()) << c.name;  // a successful import shows no snack bar
    // The finishing flag must be clear again once the go request is out.
    EXPECT_FALSE(vm->finishing()) << c.name;
  }
}

// With the port failing writes, all three are still attempted, navigation still happens and the
// finishing flag clears, so Skip and Next work again.
TEST_F(OnboardingTest, AFailedWriteStillNavigatesAndLeavesTheButtonsAlive) {
  port.settingFailure = QStringLiteral("store unavailable");
  vm->finish();
  ASSERT_TRUE(waitForGo());
  EXPECT_EQ(port.settingCalls.size(), 3);  // the later writes are still tried
  EXPECT_FALSE(vm->finishing());
  EXPECT_TRUE(vm->finishEnabled());
  EXPECT_TRUE(vm->nextEnabled());
}

// While the held writes are pending, finishing is true and Skip and Next are disabled; the second
// finish() in that window is ignored, so after release exactly one map-mode write and one go
// request appear.
TEST_F(OnboardingTest, FinishingRunsOnceAndDisablesSkipAndNextMeanwhile) {
  port.hold = true;
  vm->finish();
  EXPECT_TRUE(vm->finishing());
  EXPECT_FALSE(vm->finishEnabled());
  EXPECT_FALSE(vm->nextEnabled());
  vm->finish();
  port.release();
  ASSERT_TRUE(waitForGo());
  EXPECT_EQ(port.settingCalls.count("setMapMode(false)"), 1);
  EXPECT_EQ(gos->size(), 1);
}

// One model goes through a held import, a failure, typing and a success with a longer pause: the
// label moves from Importing... to Retry to Imported, and typing during the success pause brings
// back the default label while the pending navigation still fires.
TEST_F(OnboardingTest, ImportLabelsFollowTheImportAndTheField) {
  // Importing: the buttons wait.
  port.hold = true;
  vm->setPage(1);
  vm->inputChanged("https://sub.tamrik.app/abc");
  vm->importLink("https://sub.tamrik.app/abc");
  EXPECT_EQ(vm->importButtonLabel(), "Importing...");
  EXPECT_FALSE(vm->importEnabled());
  EXPECT_FALSE(vm->pasteEnabled());
  EXPECT_FALSE(vm->finishEnabled());
  EXPECT_FALSE(vm->nextEnabled());

  // A failure: "Retry", the message under the field and in one snack bar.
  port.importAnswer = ImportResult{false, QStringLiteral("Failed to download subscription. Check URL and internet connection")};
  // The failure answer set just before release() is the one delivered, so the answer can be chosen
  // while the call is held.
  port.release();
  EXPECT_EQ(vm->importButtonLabel(), "Retry");
  EXPECT_EQ(vm->importError(), port.importAnswer.message);
  EXPECT_EQ(spied(*snacks), QStringList{port.importAnswer.message});
  EXPECT_TRUE(vm->importEnabled());
  EXPECT_TRUE(port.settingCalls.isEmpty());
  // Typing clears the message; "Retry" stays until the next import.
  vm->inputChanged("https://sub.tamrik.app/abcd");
  EXPECT_EQ(vm->importError(), "");
  EXPECT_EQ(vm->importButtonLabel(), "Retry");

  // Success: "Imported" and disabled; typing during the pause brings the button back,
  // and the navigation still happens.
  port.importAnswer = ImportResult{true, QStringLiteral("Imported 2 server(s) from link")};
  // A 200 ms pause leaves time to type before the go request.
  vm->setSuccessPause(200ms);
  vm->importLink("https://sub.tamrik.app/abcd");
  EXPECT_EQ(vm->importButtonLabel(), "Imported");
  EXPECT_FALSE(vm->importEnabled());
  EXPECT_TRUE(gos->isEmpty());
  vm->inputChanged("https://sub.tamrik.app/abcde");
  EXPECT_EQ(vm->importButtonLabel(), "Connect Velqora");
  EXPECT_TRUE(vm->importEnabled());
  ASSERT_TRUE(waitForGo());
  EXPECT_EQ(spied(*gos), QStringList{"/servers"});
  // The single snack bar is the earlier failure; the success added none.
  EXPECT_EQ(snacks->size(), 1);
}

// Text that fails the format check never reaches the port: importLink only emits the format
// message and leaves the label at its default.
TEST_F(OnboardingTest, InvalidTextOnlyShowsTheFormatMessage) {
  vm->importLink("word");
  EXPECT_EQ(spied(*snacks), QStringList{"Enter full subscription link in https:// format"});
  EXPECT_TRUE(port.importCalls.isEmpty());
  EXPECT_EQ(vm->importButtonLabel(), "Connect Velqora");
}

// An exception thrown by the port's import ends as a failure: Retry, the exception's text as the
// error, and importing cleared.
TEST_F(OnboardingTest, AnImportThatThrowsEndsInRetry) {
  port.throwOnImport = true;
  vm->inputChanged("https://sub.tamrik.app/abc");
  vm->importLink("https://sub.tamrik.app/abc");
  EXPECT_EQ(vm->importButtonLabel(), "Retry");
  EXPECT_EQ(vm->importError(), "disk full");
  EXPECT_FALSE(vm->importing());
}

// An import answered after the model is destroyed causes no setting writes; a finish started
// before destruction still completes its three writes.
TEST_F(OnboardingTest, NothingHappensAfterThePageIsGone) {
  port.hold = true;
  vm->inputChanged("https://sub.tamrik.app/abc");
  vm->importLink("https://sub.tamrik.app/abc");
  vm.reset();
  port.release();
  tamrik::test::spinFor(30ms);
  EXPECT_TRUE(port.settingCalls.isEmpty());

  open();
  port.hold = true;
  vm->finish();
  vm.reset();
  port.release();
  tamrik::test::spinFor(30ms);
  EXPECT_EQ(port.settingCalls.size(), 3);  // the writes end; nobody is left to navigate
}

// pastedText trims what the injected reader returns; an empty or blank clipboard gives an empty
// string and no snack bar.
TEST_F(OnboardingTest, PasteTakesTheTrimmedClipboardOrNothing) {
  const std::pair<const char*, const char*> cases[] = {
      {"  https://sub.tamrik.app/abc \n", "https://sub.tamrik.app/abc"},
      {"", ""},
      {" \n\t ", ""},
  };
  for (const auto& [clip, pasted] : cases) {
    clipboard = QString::fromUtf8(clip);
    EXPECT_EQ(vm->pastedText(), QString::fromUtf8(pasted)) << clip;
  }
  EXPECT_TRUE(snacks->isEmpty());
}

// back() on page 1 returns to page 0 and changes the finish label from Done to Skip; back() on
// page 0 emits leaveRequested instead.
TEST_F(OnboardingTest, BackReturnsToTheGuideThenLeaves) {
  QSignalSpy leaves(vm.get(), &OnboardingViewModel::leaveRequested);
  vm->setPage(1);
  EXPECT_EQ(vm->finishLabel(), "Done");
  vm->back();
  EXPECT_EQ(vm->page(), 0);
  EXPECT_EQ(vm->finishLabel(), "Skip");
  EXPECT_TRUE(leaves.isEmpty());
  vm->back();
  EXPECT_EQ(leaves.size(), 1);
  EXPECT_TRUE(port.settingCalls.isEmpty());  // leaving stores nothing
}

// Mid-import, with the call held, every Qt property is read as a string, and none may contain the
// token from the typed link.
TEST_F(OnboardingTest, TheTypedLinkIsKeptInNoProperty) {
  const QString secret = QStringLiteral("https://sub.tamrik.app/very-secret-token");
  port.hold = true;
  vm->inputChanged(secret);
  vm->importLink(secret);
  const QMetaObject* meta = vm->metaObject();
  for (int i = 0; i < meta->propertyCount(); ++i) {
    const QString value = meta->property(i).read(vm.get()).toString();
    EXPECT_FALSE(value.contains(QStringLiteral("very-secret-token"))) << meta->property(i).name();
  }
  port.release();
}

}  // namespace
