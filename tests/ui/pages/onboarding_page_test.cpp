/*
 * Drives the onboarding page end to end. Each test builds an OnboardingView, which publishes a
 * profile state to a fake controller port, starts a router with the onboarding route pushed, and
 * loads the page in a harness window with that router exposed to QML. The tests then click, type
 * or press keys through the harness. They wait with spinUntil for the pager, the router location
 * or the port's recorded calls to change. The port's importCalls and settingCalls show what the
 * page asked of the controller, and the router's location shows where the page led.
 */
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTest>

#include "app/router/app_router.h"
#include "support/async_test.h"
#include "ui/onboarding/onboarding_view_model.h"
#include "ui/support/fake_controller_port.h"
#include "ui/support/page_harness.h"
#include "ui/theme/qt_printers.h"

using namespace std::chrono_literals;
using tamrik::AppRouter;
using tamrik::ConnectionRunMode;
using tamrik::test::FakeControllerPort;
using tamrik::test::PageHarness;
using tamrik::ui::OnboardingViewModel;

namespace {

// The QML loaded into the harness: the onboarding screen fills the window, so the window size
// decides the layout the tests measure.
const QString kPage = QStringLiteral("OnboardingScreen { anchors.fill: parent }");

// Where an item lies in the window.
QRectF sceneRect(const QQuickItem* item) {
  // Maps the item's own box into window coordinates, so that items under different parents can be
  // compared; a null item gives an empty rect.
  return item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())) : QRectF();
}

// The page in a window of the given size over a fake controller, with a router
// whose stack already holds the shell under the onboarding page.
struct OnboardingView {
  FakeControllerPort port;
  AppRouter router;
  // Members are destroyed in reverse order of declaration, so the harness goes before the port and
  // router it holds pointers to.
  std::unique_ptr<PageHarness> page;

  // The state is published and the route pushed before the harness loads the page, so the page
  // starts from that profile and from the onboarding route above the shell.
  explicit OnboardingView(const tamrik::ProfileUiState& state, QSize size = {1180, 760}) {
    port.publish(state);
    router.start();
    router.push(QStringLiteral("/onboarding"));
    page = std::make_unique<PageHarness>("screens", kPage, &port, size,
                                         QMap<QString, QObject*>{{"router", &router}});
  }
  // Found by objectName in the loaded page; the cast gives null if that object is missing or of
  // another type.
  OnboardingViewModel* model() const { return qobject_cast<OnboardingViewModel*>(page->find("onboardingModel")); }
  // The page with that index has come to rest in the window.
  bool waitForPage(int index) {
    // Index 0 is the guide; any other index means the import panel.
    const QString panel = index == 0 ? QStringLiteral("guidePanel") : QStringLiteral("importPanel");
    const QRectF window(QPointF(0, 0), page->window()->size());
    // Resting means three things at once: the pager reports the index, the page's panel lies
    // wholly inside the window (so the slide is over), and that page's dot has grown to 20 px
    // wide. It polls for up to 5 s.
    return tamrik::test::spinUntil(
        [&] {
          const QRectF at = sceneRect(page->item(panel));
          return page->find("onboardingPages")->property("currentIndex").toInt() == index && window.contains(at) &&
                 page->item(QStringLiteral("onboardingDot%1").arg(index))->width() == 20;
        },
        5s);
  }
};

// The initial profile with the start view (map or list) and run mode set, then the language, which
// is English unless given.
tamrik::ProfileUiState startView(bool map, ConnectionRunMode mode, const QString& language = QStringLiteral("en")) {
  return tamrik::test::withLanguage(
      tamrik::test::withStartView(tamrik::ProfileUiState::initial(), map, mode), language);
}

TEST(OnboardingPage, BothPagesRenderInEnglishAndRussian) {
  for (const QString language : {QStringLiteral("en"), QStringLiteral("ru")}) {
    OnboardingView view(startView(false, ConnectionRunMode::proxy, language));
    ASSERT_TRUE(view.page->errors().isEmpty()) << view.page->errors().toStdString();
    // On the guide the finish button reads Skip and Next is shown; on the import page the same
    // button reads Done and Next is hidden.
    EXPECT_EQ(view.page->text("onboardingFinish"), "Skip");
    EXPECT_EQ(view.page->text("guidePanelTitle"), "Guide with markers");
    EXPECT_EQ(view.page->text("guideLegend2Text"), "Current server and TUN/Proxy switch on the right.");
    EXPECT_EQ(view.page->text("guideMarker2TagText"), "2  Current server + mode");
    EXPECT_TRUE(view.page->item("onboardingNext")->isVisible());
    // Each grab writes a picture named per language; only that it is not empty is checked.
    EXPECT_FALSE(view.page->grab("onboarding-guide-" + language + ".png").isEmpty());

    view.page->click("onboardingNext");
    ASSERT_TRUE(view.waitForPage(1));
    EXPECT_EQ(view.page->text("onboardingFinish"), "Done");
    EXPECT_EQ(view.page->text("importPanelTitle"), "Import configuration");
    EXPECT_EQ(view.page->text("importPanelSubtitle"), "Paste full subscription link in https:// format");
    EXPECT_EQ(view.page->find("onboardingLinkField")->property("placeholderText").toString(),
              "https://sub.tamrik.app/<token>");
    EXPECT_EQ(view.page->text("onboardingImport"), "Connect Velqora");
    // Import stays disabled while the link field is empty.
    EXPECT_FALSE(view.page->item("onboardingImport")->isEnabled());
    EXPECT_FALSE(view.page->item("onboardingNext")->isVisible());
    // 20 px is the width of the current page's dot, the same width waitForPage waits for.
    EXPECT_EQ(view.page->item("onboardingDot1")->width(), 20);
    EXPECT_FALSE(view.page->grab("onboarding-import-" + language + ".png").isEmpty());
  }
}

TEST(OnboardingPage, ThePictureFollowsTheStartViewAndRunMode) {
  struct Case {
    bool map;
    ConnectionRunMode mode;
  };
  // The two cases cover both values of each setting: the map with TUN and the list with proxy. For
  // each, exactly one mock shows and exactly one pill is active.
  for (const Case c : {Case{true, ConnectionRunMode::tun}, Case{false, ConnectionRunMode::proxy}}) {
    OnboardingView view(startView(c.map, c.mode));
    EXPECT_EQ(view.page->item("guideMapMock")->isVisible(), c.map);
    EXPECT_EQ(view.page->item("guideListMock")->isVisible(), !c.map);
    EXPECT_EQ(view.page->find("guidePillTun")->property("active").toBool(), c.mode == ConnectionRunMode::tun);
    EXPECT_EQ(view.page->find("guidePillProxy")->property("active").toBool(), c.mode == ConnectionRunMode::proxy);
    // Only the map case is saved as a picture.
    if (c.map) view.page->grab("onboarding-guide-map-tun.png");
  }
}

TEST(OnboardingPage, MarkersSitOnTheirCardsAtEveryWidth) {
  // The window at its minimum height, wide and narrow: the picture is as wide as
  // the panel allows.
  for (const QSize size : {QSize(1180, 600), QSize(900, 600), QSize(460, 600)}) {
    // At each width the preview keeps a height of 322. Each of the four markers must span its card
    // top to bottom within half a pixel and sit 12 px in from either side of the preview.
    OnboardingView view(startView(true, ConnectionRunMode::tun), size);
    auto* preview = view.page->item("guidePreview");
    ASSERT_NE(preview, nullptr);
    EXPECT_EQ(preview->height(), 322);
    for (int i = 1; i <= 4; ++i) {
      const QRectF card = sceneRect(view.page->item(QStringLiteral("guideCard%1").arg(i)));
      const QRectF marker = sceneRect(view.page->item(QStringLiteral("guideMarker%1").arg(i)));
      const QRectF picture = sceneRect(preview);
      EXPECT_NEAR(marker.top(), card.top(), 0.5) << "card " << i << " at width " << size.width();
      EXPECT_NEAR(marker.bottom(), card.bottom(), 0.5) << "card " << i << " at width " << size.width();
      EXPECT_NEAR(marker.left() - picture.left(), 12, 0.5) << i;
      EXPECT_NEAR(picture.right() - marker.right(), 12, 0.5) << i;
      // A card may end no lower than 12 px above the preview's bottom, so none is cut off.
      EXPECT_LE(card.bottom(), picture.bottom() - 12 + 0.5) << "card " << i << " is cut";
    }
    const QRectF third = sceneRect(view.page->item("guideMarker3"));
    // Marker 3 starts 122 px below the preview's top and ends 72 px above its bottom, which leaves
    // it 322 − 122 − 72 = 128 px tall.
    EXPECT_NEAR(third.top() - sceneRect(preview).top(), 122, 0.5);
    EXPECT_NEAR(sceneRect(preview).bottom() - third.bottom(), 72, 0.5);
  }
}

TEST(OnboardingPage, AtTheMinimumWindowTheGuideScrollsAndTheControlsStayInView) {
  OnboardingView view(startView(false, ConnectionRunMode::proxy), QSize(900, 600));
  auto* guide = view.page->item("guidePage");
  ASSERT_NE(guide, nullptr);
  const QRectF window(0, 0, 900, 600);
  // Skip, the dots and Next must lie wholly inside the 900×600 window even though the guide panel
  // does not fit there.
  for (const char* name : {"onboardingFinish", "onboardingDots", "onboardingNext"}) {
    EXPECT_TRUE(window.contains(sceneRect(view.page->item(name)))) << name;
  }
  // The panel is taller than its page: it scrolls instead of being cut.
  const qreal contentHeight = guide->property("contentHeight").toReal();
  EXPECT_GT(contentHeight, guide->height());
  EXPECT_GE(contentHeight, view.page->item("guidePanel")->height());
  EXPECT_FALSE(view.page->grab("onboarding-guide-minimum.png").isEmpty());
  // Setting contentY to contentHeight minus the viewport height scrolls to the end. The last
  // legend row must then end within 20 px of the guide's bottom edge.
  guide->setProperty("contentY", contentHeight - guide->height());
  EXPECT_NEAR(sceneRect(view.page->item("guideLegend4")).bottom(), sceneRect(guide).bottom(), 20);
  EXPECT_FALSE(view.page->grab("onboarding-guide-minimum-scrolled.png").isEmpty());
}

TEST(OnboardingPage, TypingAnAppLinkImportsItsAddressAndOpensTheStartView) {
  OnboardingView view(startView(true, ConnectionRunMode::tun));
  // The pause the model takes after a successful import is set to 10 ms, so the route change comes
  // well inside the 5 s wait.
  view.model()->setSuccessPause(10ms);
  view.page->click("onboardingNext");
  ASSERT_TRUE(view.waitForPage(1));
  auto* field = view.page->item("onboardingLinkField");
  field->forceActiveFocus();
  // Typing enables Import. As importCalls shows, the import-path app link reaches the port
  // rewritten to the https subscription address.
  view.page->typeText("tamrik://import/abc");
  EXPECT_TRUE(view.page->item("onboardingImport")->isEnabled());
  view.page->click("onboardingImport");
  ASSERT_TRUE(tamrik::test::spinUntil([&] { return view.router.location() == "/map"; }, 5s))
      << view.router.location().toStdString();
  EXPECT_EQ(view.port.importCalls, QStringList{"https://sub.tamrik.app/abc"});
  // The start view and run mode are stored before onboarding is marked seen; with the map chosen,
  // the router opens /map.
  EXPECT_EQ(view.port.settingCalls,
            (QStringList{"setMapMode(true)", "setConnectionRunMode(tun)", "setOnboardingSeen()"}));
  // No message: the bar is not even made before one.
  QQuickItem* bar = view.page->item("snackBar");
  // The bar is looked up only after the import, and a null bar counts as no message.
  EXPECT_TRUE(bar == nullptr || !bar->isVisible());
}

TEST(OnboardingPage, AFailedImportShowsRetryTheMessageAndASnackBar) {
  OnboardingView view(startView(false, ConnectionRunMode::proxy));
  // The port answers every import with this failure, and the page must show its message in three
  // places.
  view.port.importAnswer = tamrik::ImportResult{false, QStringLiteral("Only subscription links are supported. Paste full https:// URL")};
  // The clipboard text has spaces before it and a newline after it, and Paste trims both.
  view.model()->setClipboardReader([] { return QStringLiteral("  tamrik://open/abc \n"); });
  view.page->click("onboardingNext");
  ASSERT_TRUE(view.waitForPage(1));
  view.page->click("onboardingPaste");
  EXPECT_EQ(view.page->text("onboardingLinkField"), "tamrik://open/abc");
  // 17 is the length of the trimmed link, so Paste leaves the cursor at its end.
  EXPECT_EQ(view.page->find("onboardingLinkField")->property("cursorPosition").toInt(), 17);
  view.page->click("onboardingImport");
  // Unlike the import path in the typed-link test, this open-path link reaches the port exactly as
  // pasted.
  EXPECT_EQ(view.port.importCalls, QStringList{"tamrik://open/abc"});
  EXPECT_EQ(view.page->text("onboardingImport"), "Retry");
  EXPECT_EQ(view.page->text("onboardingImportError"), view.port.importAnswer.message);
  EXPECT_EQ(view.page->text("snackBarText"), view.port.importAnswer.message);
  // The texts are set at once, but the bar may take time to appear, hence the wait.
  EXPECT_TRUE(tamrik::test::spinUntil([&] { return view.page->item("snackBar")->isVisible(); }, 5s));
  EXPECT_FALSE(view.page->grab("onboarding-import-failed.png").isEmpty());

  // An empty clipboard leaves the field as it is.
  view.model()->setClipboardReader([] { return QString(); });
  view.page->click("onboardingPaste");
  EXPECT_EQ(view.page->text("onboardingLinkField"), "tamrik://open/abc");
}

TEST(OnboardingPage, BackGoesToTheGuideThenLeavesThePage) {
  OnboardingView view(startView(false, ConnectionRunMode::proxy));
  view.page->click("onboardingNext");
  ASSERT_TRUE(view.waitForPage(1));
  // The first Esc turns the pager back to the guide and leaves the route alone; the second pops
  // the onboarding route.
  QTest::keyClick(view.page->window(), Qt::Key_Escape);
  ASSERT_TRUE(view.waitForPage(0));
  EXPECT_EQ(view.router.location(), "/onboarding");
  QTest::keyClick(view.page->window(), Qt::Key_Escape);
  EXPECT_EQ(view.router.location(), "/map");  // popped back to the shell
  // Leaving with Esc stores nothing, whereas Skip and a finished import each store three settings.
  EXPECT_TRUE(view.port.settingCalls.isEmpty());
}

TEST(OnboardingPage, SkipStoresTheChoicesAndOpensTheServerList) {
  OnboardingView view(startView(false, ConnectionRunMode::proxy));
  // Skip stores the choices in the same order as a finished import; with the list start view it
  // opens /servers instead of /map.
  view.page->click("onboardingFinish");
  ASSERT_TRUE(tamrik::test::spinUntil([&] { return view.router.location() == "/servers"; }, 5s));
  EXPECT_EQ(view.port.settingCalls,
            (QStringList{"setMapMode(false)", "setConnectionRunMode(proxy)", "setOnboardingSeen()"}));
}

// The keyboard alone: Tab goes Skip, then Next (the import page's controls
// are not reached while the guide shows), Return on Next turns to the import
// page with the focus in the link field; there Tab goes Paste, Import, Done;
// Return in the field imports; Esc goes back with the focus on Next.
TEST(OnboardingPage, TabAndReturnAdvanceAndImport) {
  OnboardingView view(startView(true, ConnectionRunMode::tun));
  ASSERT_TRUE(view.page->errors().isEmpty()) << view.page->errors().toStdString();
  view.model()->setClipboardReader([] { return QStringLiteral("tamrik://import/abc"); });
  PageHarness& page = *view.page;
  // The window is activated before any key is pressed, so the presses reach its focus chain.
  page.activate();
  const auto focused = [&] { return page.focused(); };
  const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { page.press(key, modifiers); };
  const auto ringShown = [&](const QString& ring) { return page.ringShown(ring); };

  press(Qt::Key_Tab);
  EXPECT_EQ(focused(), "onboardingFinish");
  EXPECT_TRUE(ringShown("onboardingFinishFocusRing"));
  press(Qt::Key_Tab);
  EXPECT_EQ(focused(), "onboardingNext");
  EXPECT_TRUE(ringShown("onboardingNextFocusRing"));
  // A third Tab wraps back to Skip: on the guide only Skip and Next take focus.
  press(Qt::Key_Tab);
  EXPECT_EQ(focused(), "onboardingFinish");
  // Shift with Backtab steps back to Next.
  press(Qt::Key_Backtab, Qt::ShiftModifier);
  ASSERT_EQ(focused(), "onboardingNext");
  view.page->grab("onboarding-keyboard-next-focus.png");

  // Return on Next turns the page and puts the focus in the link field.
  press(Qt::Key_Return);
  ASSERT_TRUE(view.waitForPage(1));
  EXPECT_EQ(focused(), "onboardingLinkField");
  EXPECT_TRUE(ringShown("onboardingLinkFieldFocusRing"));
  // Paste reached with Tab fills the field; Import is enabled then.
  press(Qt::Key_Tab);
  ASSERT_EQ(focused(), "onboardingPaste");
  EXPECT_TRUE(ringShown("onboardingPasteFocusRing"));
  // Return on Paste runs the clipboard reader set above.
  press(Qt::Key_Return);
  EXPECT_EQ(view.page->text("onboardingLinkField"), "tamrik://import/abc");
  press(Qt::Key_Tab);
  EXPECT_EQ(focused(), "onboardingImport");
  press(Qt::Key_Tab);
  EXPECT_EQ(focused(), "onboardingFinish");
  press(Qt::Key_Tab);
  // From Done, Tab wraps to the field; the field must not take that Tab as text.
  ASSERT_EQ(focused(), "onboardingLinkField");
  EXPECT_EQ(view.page->text("onboardingLinkField"), "tamrik://import/abc");  // no tab typed
  view.page->grab("onboarding-keyboard-field-focus.png");

  // Esc goes back to the guide with the focus on Next; Return comes back.
  press(Qt::Key_Escape);
  ASSERT_TRUE(view.waitForPage(0));
  EXPECT_EQ(focused(), "onboardingNext");
  press(Qt::Key_Return);
  ASSERT_TRUE(view.waitForPage(1));
  ASSERT_EQ(focused(), "onboardingLinkField");

  // Return in the field imports and the start view opens.
  press(Qt::Key_End);
  press(Qt::Key_Return);
  ASSERT_TRUE(tamrik::test::spinUntil([&] { return view.router.location() == "/map"; }, 5s))
      << view.router.location().toStdString();
  // The same rewrite as in the typed-link test: the app link arrives as the https address.
  EXPECT_EQ(view.port.importCalls, QStringList{"https://sub.tamrik.app/abc"});
  EXPECT_EQ(view.page->text("onboardingLinkField"), "tamrik://import/abc");  // no line added
}

}  // namespace
