/*
 * Drives the sign-in and registration pages through a page harness over fake controller and auth
 * ports, checking texts, navigation, error messages, password masking, empty-field hints and
 * keyboard focus order. SignInView builds one page: it publishes an initial profile state with a
 * language, marks the auth port signed out, sets the router stack, loads the QML screen, then
 * gives the page's view model a recording URL launcher in place of a browser. Tests click or type
 * into named objects, publish new auth states and spin the event loop so queued reactions settle,
 * then check calls on the fakes, the router location and signal spies. expectNowhere scans the
 * model's and the auth state's properties for typed secrets.
 */
#include <gtest/gtest.h>

#include <QColor>
#include <QMetaProperty>
#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

#include "app/router/app_router.h"
#include "app/update/url_launcher.h"
#include "support/async_test.h"
#include "ui/auth/sign_in_view_model.h"
#include "ui/support/fake_auth_port.h"
#include "ui/support/fake_controller_port.h"
#include "ui/support/page_harness.h"

using namespace std::chrono_literals;
using tamrik::AppRouter;
using tamrik::test::FakeAuthPort;
using tamrik::test::FakeControllerPort;
using tamrik::test::PageHarness;
using tamrik::ui::SignInViewModel;

namespace {

// Counts openUrl calls and returns answer, false by default, so a test sees a failed launch
// without any browser.
class RecordingLauncher final : public tamrik::UrlLauncher {
 public:
  bool answer = false;
  int calls = 0;
  bool openUrl(const QUrl&) override {
    ++calls;
    return answer;
  }
};

// One of the two pages over a fake sign-in state, with a router whose stack
// holds the sign-in page (and the registration page above it when that is the one shown).
struct SignInView {
  FakeControllerPort port;
  FakeAuthPort auth;
  AppRouter router;
  RecordingLauncher launcher;
  // Declared last, so it is destroyed first, before the port, auth state, router and launcher it
  // was given; built last in the constructor, once those are ready.
  std::unique_ptr<PageHarness> page;

  // The state is published and the route stack set before the harness loads the page, so the
  // page's first frame already sees a signed-out user and the right location; for the registration
  // page "/register" is pushed over "/login", so the stack holds both.
  SignInView(const QString& screen, const QString& language) {
    port.publish(tamrik::test::withLanguage(tamrik::ProfileUiState::initial(), language));
    auth.current = FakeAuthPort::signedOut();
    router.go(QStringLiteral("/login"));
    if (screen == "RegisterScreen") router.push(QStringLiteral("/register"));
    // The screen name is used as a QML type that fills the 1180x760 window; the router and auth
    // state are handed to the harness under the names router and auth.
    page = std::make_unique<PageHarness>(
        "screens", screen + " { anchors.fill: parent }", &port, QSize(1180, 760),
        QMap<QString, QObject*>{{"router", &router}, {"auth", &auth}});
    // Only set when one of the two models is found; otherwise the launcher stays unattached.
    if (auto* vm = model()) vm->setUrlLauncher(&launcher);
  }
  // Tries the sign-in page's model first, then the registration page's; returns null when neither
  // exists.
  SignInViewModel* model() const {
    auto* vm = qobject_cast<SignInViewModel*>(page->find("signInModel"));
    return vm ? vm : qobject_cast<SignInViewModel*>(page->find("registerModel"));
  }
  // Focus is forced onto the field first so the typed keys go there and not to whatever held focus
  // before.
  void type(const QString& field, const QString& text) {
    page->item(field)->forceActiveFocus();
    page->typeText(text);
  }
  // No property of the page's model or of the sign-in state holds the text.
  void expectNowhere(const QString& secret) const {
    // Each property, inherited ones included, is read and converted to a string; a value that does
    // not convert reads as empty and cannot match.
    for (const QObject* object : {static_cast<const QObject*>(model()), static_cast<const QObject*>(&auth)}) {
      const QMetaObject* meta = object->metaObject();
      for (int i = 0; i < meta->propertyCount(); ++i) {
        EXPECT_FALSE(meta->property(i).read(object).toString().contains(secret)) << meta->property(i).name();
      }
    }
  }
};

// Both languages expect the same texts, so these titles and buttons do not follow the profile's
// language.
TEST(SignInPages, RenderInEnglishAndRussianWithTheirFixedTexts) {
  for (const QString language : {QStringLiteral("en"), QStringLiteral("ru")}) {
    SignInView login("LoginScreen", language);
    ASSERT_TRUE(login.page->errors().isEmpty()) << login.page->errors().toStdString();
    EXPECT_EQ(login.page->text("loginTitle"), "Вход в аккаунт");
    EXPECT_EQ(login.page->text("loginSubmit"), "Войти");
    EXPECT_EQ(login.page->text("loginTelegram"), "Войти через Telegram");
    EXPECT_EQ(login.page->text("siteLogoName"), "Velqora VPN");
    EXPECT_FALSE(login.page->grab("login-" + language + ".png").isEmpty());

    SignInView registration("RegisterScreen", language);
    ASSERT_TRUE(registration.page->errors().isEmpty()) << registration.page->errors().toStdString();
    EXPECT_EQ(registration.page->text("registerTitle"), "Создание аккаунта");
    EXPECT_EQ(registration.page->text("registerSubmit"), "Зарегистрироваться");
    EXPECT_EQ(registration.page->find("registerPromo")->property("placeholderText").toString(), "Введите код");
    EXPECT_FALSE(registration.page->grab("register-" + language + ".png").isEmpty());
  }
}

TEST(SignInPages, SignInNavigatesOnceAndEachDistinctErrorShowsOnceAndNothingTypedLeaves) {
  SignInView view("LoginScreen", "en");
  view.type("loginEmail", "someone@example.org");
  view.type("loginPassword", "hunter2-secret");
  // displayText differing from what was typed shows the password is masked on screen.
  EXPECT_NE(view.page->find("loginPassword")->property("displayText").toString(), "hunter2-secret");
  view.page->click("loginSubmit");
  EXPECT_EQ(view.auth.loginCalls, 1);
  view.page->click("loginForgotPassword");
  // The sum stays at 1 after the forgot-password link, so that link starts neither a login nor a
  // magic-link request here.
  EXPECT_EQ(view.auth.loginCalls + view.auth.magicLinkCalls, 1);
  view.expectNowhere("hunter2-secret");
  view.expectNowhere("someone@example.org");

  QSignalSpy errors(view.model(), &SignInViewModel::errorRequested);
  // "A" is published twice and then "B": the repeated error emits errorRequested only once, so the
  // spy records two signals and the snackbar shows the latest.
  for (const char* error : {"A", "A", "B"}) {
    view.auth.publish(FakeAuthPort::signedOut(QString::fromUtf8(error)));
    view.page->settle(5);
  }
  ASSERT_EQ(errors.size(), 2);
  EXPECT_EQ(errors[0][0].toString(), "A");
  EXPECT_EQ(errors[1][0].toString(), "B");
  EXPECT_EQ(view.page->text("snackBarText"), "B");
  EXPECT_TRUE(tamrik::test::spinUntil([&] { return view.page->item("snackBar")->isVisible(); }, 5s));
  EXPECT_FALSE(view.page->grab("login-error.png").isEmpty());

  // The spy is made after the error checks so it counts only moves from here on; a second
  // signed-in publication must not navigate again, leaving exactly one locationChanged.
  QSignalSpy moves(&view.router, &AppRouter::locationChanged);
  view.auth.publish(FakeAuthPort::signedIn());
  EXPECT_EQ(view.router.location(), "/login");  // after the frame, not during the publication
  ASSERT_TRUE(tamrik::test::spinUntil([&] { return view.router.location() == "/map"; }, 5s));
  view.auth.publish(FakeAuthPort::signedIn());
  view.page->settle(5);
  EXPECT_EQ(moves.size(), 1);
}

TEST(SignInPages, TheMessengerDialogPassesNothingOnAndStartsEmptyEachTime) {
  SignInView view("LoginScreen", "en");
  view.page->click("loginTelegram");
  ASSERT_TRUE(tamrik::test::spinUntil([&] { return view.page->item("telegramTokenField") != nullptr; }, 5s));
  EXPECT_FALSE(view.page->grab("login-telegram-dialog.png").isEmpty());

  // The browser does not open (as on the offscreen platform): the page says so.
  view.page->click("telegramOpenBrowser");
  // answer is false, so the single launch attempt fails and the page reports it in the snackbar.
  EXPECT_EQ(view.launcher.calls, 1);
  EXPECT_EQ(view.page->text("snackBarText"), "Could not launch browser");

  view.type("telegramTokenField", "magic-token-123");
  view.page->click("telegramSubmit");
  EXPECT_EQ(view.auth.magicLinkCalls, 1);
  view.expectNowhere("magic-token-123");
  // The token field vanishing means the dialog closed after the submit.
  ASSERT_TRUE(tamrik::test::spinUntil([&] { return view.page->item("telegramTokenField") == nullptr; }, 5s));

  // Opened again: a new, empty field; a tap outside closes it and calls nothing.
  view.page->click("loginTelegram");
  ASSERT_TRUE(tamrik::test::spinUntil([&] { return view.page->item("telegramTokenField") != nullptr; }, 5s));
  EXPECT_EQ(view.page->text("telegramTokenField"), "");
  // A click at the window's top-left corner, outside the dialog, dismisses it.
  QTest::mouseClick(view.page->window(), Qt::LeftButton, Qt::NoModifier, QPoint(10, 10));
  ASSERT_TRUE(tamrik::test::spinUntil([&] { return view.page->item("telegramTokenField") == nullptr; }, 5s));
  EXPECT_EQ(view.auth.magicLinkCalls, 1);
  EXPECT_EQ(view.auth.loginCalls, 0);
}

// Runs on both pages: echoMode starts at 2 and one click on the field's eye button sets it to 0.
TEST(SignInPages, ThePasswordStartsHiddenAndTheEyeShowsIt) {
  for (const char* screen : {"LoginScreen", "RegisterScreen"}) {
    SignInView view(screen, "en");
    const QString field = QString::fromUtf8(screen) == "LoginScreen" ? "loginPassword" : "registerPassword";
    EXPECT_EQ(view.page->find(field)->property("echoMode").toInt(), 2) << screen;  // TextInput.Password
    view.page->click(field + "Eye");
    EXPECT_EQ(view.page->find(field)->property("echoMode").toInt(), 0) << screen;  // TextInput.Normal
  }
}

// Registration submits through the same login call on the fake port; unlike the sign-in page, a
// signed-in publication while on "/register" leaves the location unchanged.
TEST(SignInPages, RegistrationSignsInStaysAndGoesBackToSignIn) {
  SignInView view("RegisterScreen", "en");
  EXPECT_EQ(view.router.location(), "/register");
  view.type("registerPromo", "PROMO-777");
  view.page->click("registerSubmit");
  EXPECT_EQ(view.auth.loginCalls, 1);
  view.expectNowhere("PROMO-777");
  view.auth.publish(FakeAuthPort::signedIn());
  view.page->settle(5);
  EXPECT_EQ(view.router.location(), "/register");  // no reaction here
  view.page->click("registerSignInLink");
  EXPECT_EQ(view.router.location(), "/login");
}

// The registration page has no message of its own for empty fields: the
// required ones left empty show their hints (outline and hint in red), the first
// takes the focus, and the promo code, being optional, never does.
TEST(SignInPages, RegisteringWithEmptyFieldsShowsTheirHints) {
  SignInView view("RegisterScreen", "en");
  const auto marked = [&](const char* field) { return view.page->find(field)->property("marked").toBool(); };
  const auto hintColour = [&](const char* field) {
    return view.page->find(field)->property("placeholderTextColor").value<QColor>();
  };
  // Read before any submit, so later comparisons can tell a marked field's hint colour from a
  // resting one.
  const QColor restingHint = hintColour("registerEmail");
  EXPECT_FALSE(marked("registerEmail"));
  EXPECT_FALSE(marked("registerPassword"));

  view.page->click("registerSubmit");
  view.page->settle();
  EXPECT_TRUE(marked("registerEmail"));
  EXPECT_TRUE(marked("registerPassword"));
  EXPECT_FALSE(marked("registerPromo"));
  EXPECT_NE(hintColour("registerEmail"), restingHint);
  EXPECT_EQ(hintColour("registerPromo"), restingHint);
  EXPECT_EQ(view.page->text("registerEmail"), "");
  EXPECT_EQ(view.page->find("registerEmail")->property("placeholderText").toString(), "you@example.com");
  EXPECT_EQ(view.page->find("registerPassword")->property("placeholderText").toString(), "Введите пароль");
  EXPECT_TRUE(view.page->item("registerEmail")->hasActiveFocus());
  EXPECT_EQ(view.auth.loginCalls, 1);  // the sign-in is attempted all the same
  EXPECT_FALSE(view.page->grab("register-empty-fields.png").isEmpty());

  // Typing clears that field's hint; the next submit looks again.
  view.type("registerEmail", "someone@example.org");
  EXPECT_FALSE(marked("registerEmail"));
  EXPECT_TRUE(marked("registerPassword"));
  // Only the password is empty now, so this submit moves focus to it as the first empty required
  // field.
  view.page->click("registerSubmit");
  view.page->settle();
  EXPECT_TRUE(view.page->item("registerPassword")->hasActiveFocus());
  view.type("registerPassword", "hunter2-secret");
  view.page->click("registerSubmit");
  view.page->settle();
  EXPECT_FALSE(marked("registerEmail"));
  EXPECT_FALSE(marked("registerPassword"));
  // Three submits, three login calls: each submit calls login whether or not its fields were
  // empty.
  EXPECT_EQ(view.auth.loginCalls, 3);
  view.expectNowhere("hunter2-secret");
  view.expectNowhere("someone@example.org");
}

TEST(SignInPages, TheSignInPageOpensRegistration) {
  SignInView view("LoginScreen", "en");
  view.page->click("loginRegisterLink");
  EXPECT_EQ(view.router.location(), "/register");
}

// The keyboard alone on both pages: Tab and Shift+Tab go through the fields,
// the eye, the links and the buttons in reading order with the focus ring;
// Return or Space presses the control reached.
TEST(SignInPages, TabReachesEveryControlInReadingOrderAndReturnPressesIt) {
  // Each case lists a page's controls in the order Tab is expected to reach them, starting with
  // nothing focused.
  struct Case {
    const char* screen;
    QStringList order;
  };
  const QList<Case> cases = {
      {"LoginScreen",
       {"loginEmail", "loginForgotPassword", "loginPassword", "loginPasswordEye", "loginSubmit", "loginTelegram",
        "loginRegisterLink"}},
      {"RegisterScreen",
       {"registerEmail", "registerPassword", "registerPasswordEye", "registerPromo", "registerSubmit",
        "registerSignInLink"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.screen);
    SignInView view(c.screen, "en");
    PageHarness& page = *view.page;
    page.activate();
    for (const QString& control : c.order) {
      page.press(Qt::Key_Tab);
      EXPECT_EQ(page.focused().toStdString(), control.toStdString());
      EXPECT_TRUE(page.ringShown(control + "FocusRing")) << control.toStdString();
    }
    // Shift+Tab walks back from the last control, so it starts at the second-to-last index; for
    // the seven sign-in controls i runs from 5 down to 0, ending on loginEmail.
    for (int i = int(c.order.size()) - 2; i >= 0; --i) {
      page.press(Qt::Key_Backtab, Qt::ShiftModifier);
      EXPECT_EQ(page.focused().toStdString(), c.order[i].toStdString());
    }
  }

  SignInView view("LoginScreen", "en");
  PageHarness& page = *view.page;
  page.activate();
  const auto focused = [&] { return page.focused(); };
  const auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) { page.press(key, modifiers); };
  const auto tabTo = [&](const QString& control) { return page.tabTo(control, 12); };
  ASSERT_TRUE(tabTo("loginPasswordEye"));
  // Space and then Return each toggle the eye, taking echoMode from 2 to 0 and back to 2.
  press(Qt::Key_Space);
  EXPECT_EQ(view.page->find("loginPassword")->property("echoMode").toInt(), 0);  // TextInput.Normal
  press(Qt::Key_Return);
  EXPECT_EQ(view.page->find("loginPassword")->property("echoMode").toInt(), 2);  // TextInput.Password
  press(Qt::Key_Tab);
  ASSERT_EQ(focused().toStdString(), "loginSubmit");
  EXPECT_FALSE(view.page->grab("login-keyboard-submit-focus.png").isEmpty());
  press(Qt::Key_Return);
  EXPECT_EQ(view.auth.loginCalls, 1);

  // The messenger dialog: opened with Return, Tab cycles its controls, Return
  // in the field confirms; opened again, Esc closes it.
  press(Qt::Key_Tab);
  ASSERT_EQ(focused().toStdString(), "loginTelegram");
  press(Qt::Key_Return);
  ASSERT_TRUE(tamrik::test::spinUntil([&] { return view.page->item("telegramTokenField") != nullptr; }, 5s));
  view.page->settle(300);
  // Five Tabs visit the dialog's four controls and wrap back to the close button, so focus stays
  // inside the open dialog.
  for (const char* control : {"telegramDialogClose", "telegramOpenBrowser", "telegramTokenField", "telegramSubmit",
                              "telegramDialogClose"}) {
    press(Qt::Key_Tab);
    EXPECT_EQ(focused().toStdString(), control);
    EXPECT_TRUE(page.ringShown(QString::fromLatin1(control) + "FocusRing")) << control;
  }
  // From the close button two more Tabs pass the browser button and land on the token field.
  press(Qt::Key_Tab);
  press(Qt::Key_Tab);
  ASSERT_EQ(focused().toStdString(), "telegramTokenField");
  view.page->typeText("magic-token-123");
  press(Qt::Key_Return);
  EXPECT_EQ(view.auth.magicLinkCalls, 1);
  ASSERT_TRUE(tamrik::test::spinUntil([&] { return view.page->item("telegramTokenField") == nullptr; }, 5s));
  // The button that opened it has the focus and the ring again.
  EXPECT_EQ(focused().toStdString(), "loginTelegram");
  EXPECT_TRUE(page.ringShown("loginTelegramFocusRing"));

  // Space on loginTelegram, which got focus back, reopens the dialog; Escape then closes it with
  // no request and no navigation, and focus returns to the same button.
  press(Qt::Key_Space);
  ASSERT_TRUE(tamrik::test::spinUntil([&] { return view.page->item("telegramTokenField") != nullptr; }, 5s));
  view.page->settle(300);
  press(Qt::Key_Escape);
  ASSERT_TRUE(tamrik::test::spinUntil([&] { return view.page->item("telegramTokenField") == nullptr; }, 5s));
  EXPECT_EQ(view.router.location(), "/login");
  EXPECT_EQ(view.auth.magicLinkCalls, 1);
  EXPECT_EQ(focused().toStdString(), "loginTelegram");
}

}  // namespace
