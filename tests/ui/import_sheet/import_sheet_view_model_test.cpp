/*
 * Tests ImportSheetViewModel against a FakeControllerPort whose answers, holds and thrown errors
 * each test sets. Each sheet gets the port, a HomeViewModel as its screen, and a clipboard reader.
 * Results reach the user through the screen's snackBarRequested signal, which a spy records, while
 * a successful import also emits the sheet's own closeRequested. Every sheet comes from openSheet,
 * so port and screen are set before any import starts. The live test swaps the fake for the real
 * controller and a loopback HTTP subscription server.
 */
#include <gtest/gtest.h>

#include <QSignalSpy>
#include <memory>

#include "engine/controller/road/road_controller_fixture.h"
#include "support/async_test.h"
#include "ui/controller/profile_adapter.h"
#include "ui/home/home_view_model.h"
#include "ui/servers/subscription_groups.h"
#include "ui/import_sheet/import_sheet_view_model.h"
#include "ui/support/fake_controller_port.h"

using tamrik::ImportResult;
using tamrik::test::FakeControllerPort;
using tamrik::ui::HomeViewModel;
using tamrik::ui::ImportSheetViewModel;

namespace {

// Members are destroyed in reverse order of declaration, so the sheet goes before the spy, the
// screen and the port it points at.
class ImportSheetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port = std::make_unique<FakeControllerPort>();
    screen = std::make_unique<HomeViewModel>();
    screen->setPort(port.get());
    // The spy watches the screen, so a test that destroys the screen resets this spy first.
    snacks = std::make_unique<QSignalSpy>(screen.get(), &HomeViewModel::snackBarRequested);
    sheet = openSheet();
  }
  // Builds a fresh sheet on the same port and screen; tests call it again to stand for the sheet
  // being closed and opened anew.
  std::unique_ptr<ImportSheetViewModel> openSheet() {
    auto opened = std::make_unique<ImportSheetViewModel>();
    opened->setPort(port.get());
    opened->setScreen(screen.get());
    // The lambda reads the clipboard field at each paste, so a test may change the field after the
    // sheet is built.
    opened->setClipboardReader([this] { return clipboard; });
    return opened;
  }
  // Returns the first argument of every snack request in emission order; duplicates are kept, so
  // two equal messages give two entries.
  QStringList snackTexts() const {
    QStringList texts;
    for (const auto& call : *snacks) texts << call[0].toString();
    return texts;
  }

  QString clipboard;
  std::unique_ptr<FakeControllerPort> port;
  std::unique_ptr<HomeViewModel> screen;
  std::unique_ptr<QSignalSpy> snacks;
  std::unique_ptr<ImportSheetViewModel> sheet;
};

// One sheet serves the home page and the server list: its texts in the
// user's language.
TEST_F(ImportSheetTest, OneSheetWithItsTextsInTheUsersLanguage) {
  EXPECT_EQ(sheet->title(), "Import configuration");
  EXPECT_TRUE(sheet->formatLine().startsWith("Subscription URL: https://"));
  EXPECT_TRUE(sheet->hint().startsWith("Paste subscription URL (example: https://"));
  EXPECT_EQ(sheet->minLines(), 3);
  EXPECT_EQ(sheet->maxLines(), 8);
  // After the switch to German only the paste label changes among these texts; the title and the
  // switch label stay English.
  sheet->setLanguageCode("de");
  EXPECT_EQ(sheet->pasteLabel(), "Einfügen");
  EXPECT_EQ(sheet->title(), "Import configuration");  // English in every language
  EXPECT_EQ(sheet->switchLabel(), "Replace already imported servers");
}

TEST_F(ImportSheetTest, PasteReplacesTheFieldWithTheTrimmedClipboard) {
  sheet->setText("old text");
  // Spaces and the newline around the clipboard text are trimmed on paste, and a successful paste
  // raises no snack.
  clipboard = "  https://sub.example.com/t \n";
  sheet->paste();
  EXPECT_EQ(sheet->text(), "https://sub.example.com/t");
  EXPECT_TRUE(snackTexts().isEmpty());
}

TEST_F(ImportSheetTest, PasteOfAnEmptyClipboardSaysSoAndKeepsTheField) {
  sheet->setText("kept");
  // A whitespace-only clipboard counts as empty too; each paste reports on its own, hence two
  // snacks and an untouched field.
  for (const char* value : {"", " \t\n"}) {
    clipboard = value;
    sheet->paste();
  }
  EXPECT_EQ(sheet->text(), "kept");
  EXPECT_EQ(snackTexts(), (QStringList{"Clipboard is empty", "Clipboard is empty"}));
}

TEST_F(ImportSheetTest, ImportSendsTheFieldUntrimmedAndNeedsNoConfirmation) {
  QSignalSpy closed(sheet.get(), &ImportSheetViewModel::closeRequested);
  // Unlike paste, the import sends the field exactly as typed, spaces included; the snack is the
  // port's answer text, and a successful answer closes the sheet once.
  sheet->setText(" https://sub.example.com/t ");
  sheet->importFromField();
  EXPECT_EQ(port->importCalls, QStringList{" https://sub.example.com/t "});
  EXPECT_EQ(snackTexts(), QStringList{port->importAnswer.message});
  EXPECT_EQ(closed.size(), 1);
  EXPECT_FALSE(screen->confirmVisible());
}

TEST_F(ImportSheetTest, AnEmptyFieldStillAsksTheController) {
  // A failed answer is shown but keeps the sheet open, and the importing flag drops back.
  port->importAnswer = ImportResult{false, "Only subscription links are supported. Paste full https:// URL"};
  QSignalSpy closed(sheet.get(), &ImportSheetViewModel::closeRequested);
  sheet->importFromField();
  EXPECT_EQ(port->importCalls, QStringList{""});
  EXPECT_EQ(snackTexts(), QStringList{port->importAnswer.message});
  EXPECT_EQ(closed.size(), 0);
  EXPECT_FALSE(sheet->importing());
}

TEST_F(ImportSheetTest, WhileImportingBothImportButtonsWaitAndPasteWorks) {
  // hold keeps the fake import pending until release, so the second field import and the clipboard
  // import arrive while the first is running; the call counts show both are dropped, while paste
  // still edits the field.
  port->hold = true;
  port->importAnswer = ImportResult{false, "Remote subscription contains no valid servers"};
  sheet->setText("https://sub.example.com/t");
  sheet->importFromField();
  EXPECT_TRUE(sheet->importing());
  EXPECT_EQ(sheet->importLabel(), "Importing...");
  EXPECT_EQ(sheet->clipboardImportLabel(), "Importing...");
  sheet->importFromField();
  sheet->importFromClipboard();
  clipboard = "other";
  sheet->paste();
  EXPECT_EQ(sheet->text(), "other");
  // Releasing finishes the one import: both labels return and its single failure message is shown.
  port->release();
  EXPECT_EQ(port->importCalls.size(), 1);
  EXPECT_EQ(port->clipboardImportCalls, 0);
  EXPECT_FALSE(sheet->importing());
  EXPECT_EQ(sheet->importLabel(), "Import");
  EXPECT_EQ(sheet->clipboardImportLabel(), "Import from clipboard");
  EXPECT_EQ(snackTexts(), QStringList{"Remote subscription contains no valid servers"});
}

TEST_F(ImportSheetTest, ClipboardImportReportsTheControllersMessage) {
  sheet->importFromClipboard();
  EXPECT_EQ(port->clipboardImportCalls, 1);
  EXPECT_TRUE(port->importCalls.isEmpty());
  EXPECT_EQ(snackTexts(), QStringList{"Clipboard is empty"});
}

TEST_F(ImportSheetTest, AThrownErrorReadsImportFailed) {
  // The fake throws an error reading disk full; it is shown after the Import failed prefix, and
  // the flag is cleared as after a normal answer.
  port->throwOnImport = true;
  sheet->importFromField();
  EXPECT_EQ(snackTexts(), QStringList{"Import failed: disk full"});
  EXPECT_FALSE(sheet->importing());
}

TEST_F(ImportSheetTest, DismissingTheSheetDuringAnImportStillReportsOnTheScreen) {
  port->hold = true;
  sheet->importFromField();
  // The sheet is destroyed while its import is held; after release the answer still reaches the
  // screen's snack bar.
  sheet.reset();
  port->release();
  EXPECT_EQ(port->importCalls.size(), 1);
  EXPECT_EQ(snackTexts(), QStringList{port->importAnswer.message});
}

TEST_F(ImportSheetTest, WithTheScreenGoneNothingHappens) {
  port->hold = true;
  QSignalSpy closed(sheet.get(), &ImportSheetViewModel::closeRequested);
  sheet->importFromField();
  // With the screen gone the held answer is dropped entirely: no close, and the sheet stays in the
  // importing state.
  snacks.reset();
  screen.reset();
  port->release();
  EXPECT_EQ(closed.size(), 0);
  EXPECT_TRUE(sheet->importing());  // no reset either
}

// The switch goes with both kinds of import, read when the import starts; an
// opening starts with it off.
TEST_F(ImportSheetTest, TheReplaceSwitchGoesWithBothImports) {
  using tamrik::ImportMode;
  // The port records the mode of each import in call order; this first one runs with the switch at
  // its default, add.
  sheet->setText("https://sub.example.com/t");
  sheet->importFromField();
  sheet = openSheet();
  sheet->setReplaceSwitch(true);
  sheet->setText("https://sub.example.com/t");
  port->hold = true;
  sheet->importFromField();
  sheet->setReplaceSwitch(false);  // turned while the import runs: this one replaces all the same
  port->release();
  // A clipboard import with the switch on replaces too, and the next fresh sheet, with the switch
  // off, adds.
  sheet = openSheet();
  sheet->setReplaceSwitch(true);
  sheet->importFromClipboard();
  sheet = openSheet();
  sheet->importFromClipboard();
  EXPECT_EQ(port->importModes,
            (QList<ImportMode>{ImportMode::add, ImportMode::replace, ImportMode::replace, ImportMode::add}));
}

// Over the real controller and a loopback subscription server: two
// subscriptions (sharing one server) imported through two openings of the
// sheet. With the switch on for the second only it is left, as one group of
// the server list; with it off both show, as two.
TEST(ImportSheetLive, TheSwitchOnLeavesOneGroupAndOffTwo) {
  // Both subscriptions list the server made from uuidN(2), so after two imports the group count
  // shows whether the second import replaced the first.
  tamrik::test::HttpTestServer subs;
  subs.route("/first", tamrik::test::ScriptedResponse::text(
                           200, tamrik::test::vlessLink(tamrik::test::uuidN(1), "203.0.113.1") + "\n" +
                                    tamrik::test::vlessLink(tamrik::test::uuidN(2), "203.0.113.2")));
  subs.route("/second", tamrik::test::ScriptedResponse::text(
                            200, tamrik::test::vlessLink(tamrik::test::uuidN(2), "203.0.113.2") + "\n" +
                                     tamrik::test::vlessLink(tamrik::test::uuidN(3), "203.0.113.3")));
  for (const bool replace : {true, false}) {
    SCOPED_TRACE(replace ? "switch on" : "switch off");
    // Each pass builds its own harness and controller, so the first pass leaves no state behind
    // for the second.
    tamrik::test::RoadHarness h;
    auto notifier = h.startedRoad();
    tamrik::ProfileAdapter adapter(notifier.get());
    tamrik::ui::ControllerPort* port = tamrik::ui::controllerPortFor(&adapter);
    HomeViewModel screen;
    screen.setPort(port);
    for (const char* path : {"/first", "/second"}) {
      ImportSheetViewModel sheet;
      sheet.setPort(port);
      sheet.setScreen(&screen);
      QSignalSpy closed(&sheet, &ImportSheetViewModel::closeRequested);
      sheet.setText(subs.url(path));
      // Only the second import of the replace pass has the switch on; the first import of each
      // pass adds.
      sheet.setReplaceSwitch(replace && QByteArray(path) == "/second");
      sheet.importFromField();
      // The real import finishes asynchronously; the sheet's close marks a successful end.
      ASSERT_TRUE(tamrik::test::spinUntil([&] { return closed.size() == 1; }));
    }
    const tamrik::ui::SubscriptionStores stores = tamrik::test::runTask(port->subscriptionStores());
    const tamrik::ProfileUiState state = port->state();
    // Groups are built from the controller's state and stores the way the server list builds them,
    // with English texts.
    const auto groups = tamrik::ui::_loadSubscriptionGroups(
        state.mapServers, tamrik::ui::groupAddresses(state.profile->subscriptionUrls), stores.serverIds, stores.meta,
        tamrik::AppLocalizations::forLanguageCode(QStringLiteral("en")));
    // With replace, one subscription URL and one group remain; without, two. Either way the last
    // group has two servers.
    ASSERT_EQ(groups.size(), replace ? 1 : 2);
    EXPECT_EQ(groups.last().servers.size(), 2);
    EXPECT_EQ(state.profile->subscriptionUrls.size(), replace ? 1 : 2);
  }
}

// Text, switch and importing state belong to one sheet; a newly opened one starts empty, off and
// idle whatever the earlier one held.
TEST_F(ImportSheetTest, EachOpeningStartsFresh) {
  sheet->setText("x");
  sheet->setReplaceSwitch(true);
  auto again = openSheet();
  EXPECT_EQ(again->text(), "");
  EXPECT_FALSE(again->replaceSwitch());
  EXPECT_FALSE(again->importing());
}

}  // namespace
