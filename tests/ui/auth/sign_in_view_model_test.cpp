/*
 * Drives SignInViewModel against a FakeAuthPort that publishes auth states, watching its signals
 * through spies. With setReacts(true) the model turns a signed-in state into one goRequested for
 * "/map" and each new error text into one errorRequested, and only once posted events run, so the
 * tests run them before checking; without it the model reacts to no state and acts only on calls
 * such as signIn or submitRegistration. The URL launcher records each address and returns its
 * answer, which decides whether openBrowser asks for a snack bar.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include "app/update/url_launcher.h"
#include "support/async_test.h"
#include "ui/auth/sign_in_view_model.h"
#include "ui/support/fake_auth_port.h"

using namespace std::chrono_literals;
using tamrik::test::FakeAuthPort;
using tamrik::ui::SignInViewModel;

namespace {

// answer sets what openUrl returns; opened records every address either way.
class RecordingLauncher final : public tamrik::UrlLauncher {
 public:
  bool answer = true;
  QList<QUrl> opened;
  bool openUrl(const QUrl& url) override {
    opened << url;
    return answer;
  }
};

// Runs what was queued "after the current frame".
void runQueuedCalls() { QCoreApplication::sendPostedEvents(); }

// The first argument of each recorded emission as text, in emission order.
QStringList texts(const QSignalSpy& spy) {
  QStringList out;
  for (const auto& call : spy) out << call[0].toString();
  return out;
}

TEST(SignInViewModel, ReactsOnceToASignInAndOncePerDistinctError) {
  FakeAuthPort port;
  SignInViewModel vm;
  vm.setReacts(true);
  vm.setAuth(&port);
  QSignalSpy gos(&vm, &SignInViewModel::goRequested);
  QSignalSpy errors(&vm, &SignInViewModel::errorRequested);

  struct Step {
    tamrik::AuthState state;
    int gosAfter;
    QStringList errorsAfter;
  };
  // Repeating a state adds nothing: the second "A" and the second signed-in leave the counts as
  // they were, while "B" differs from "A" and is reported, giving A and B after the fourth step.
  const Step steps[] = {
      {FakeAuthPort::signedOut(), 0, {}},
      {FakeAuthPort::signedOut(QStringLiteral("A")), 0, {"A"}},
      {FakeAuthPort::signedOut(QStringLiteral("A")), 0, {"A"}},
      {FakeAuthPort::signedOut(QStringLiteral("B")), 0, {"A", "B"}},
      {FakeAuthPort::signedIn(), 1, {"A", "B"}},
      {FakeAuthPort::signedIn(), 1, {"A", "B"}},
  };
  int index = 0;
  for (const Step& step : steps) {
    port.publish(step.state);
    runQueuedCalls();
    EXPECT_EQ(gos.size(), step.gosAfter) << "step " << index;
    EXPECT_EQ(texts(errors), step.errorsAfter) << "step " << index;
    ++index;
  }
  EXPECT_EQ(texts(gos), QStringList{"/map"});
  // Reacting to states never calls login or the magic link.
  EXPECT_EQ(port.loginCalls + port.magicLinkCalls, 0);
}

TEST(SignInViewModel, TheReactionsWaitForTheFrameAndDieWithThePage) {
  FakeAuthPort port;
  auto vm = std::make_unique<SignInViewModel>();
  vm->setReacts(true);
  vm->setAuth(&port);
  QSignalSpy gos(vm.get(), &SignInViewModel::goRequested);
  port.publish(FakeAuthPort::signedIn());
  EXPECT_TRUE(gos.isEmpty());  // not yet: after the frame
  EXPECT_TRUE(tamrik::test::spinUntil([&] { return gos.size() == 1; }, 2s));

  // A page gone before its frame ends navigates nowhere.
  port.publish(FakeAuthPort::signedOut());
  // The second model is destroyed before its queued reaction runs, and late, counted through a
  // lambda on that model's signal, must stay 0.
  auto second = std::make_unique<SignInViewModel>();
  second->setReacts(true);
  second->setAuth(&port);
  int late = 0;
  QObject::connect(second.get(), &SignInViewModel::goRequested, [&] { ++late; });
  port.publish(FakeAuthPort::signedIn());
  second.reset();
  runQueuedCalls();
  EXPECT_EQ(late, 0);
}

TEST(SignInViewModel, TheRegistrationPageDoesNotReact) {
  FakeAuthPort port;
  SignInViewModel vm;
  vm.setAuth(&port);
  QSignalSpy gos(&vm, &SignInViewModel::goRequested);
  QSignalSpy errors(&vm, &SignInViewModel::errorRequested);
  port.publish(FakeAuthPort::signedOut(QStringLiteral("A")));
  port.publish(FakeAuthPort::signedIn());
  runQueuedCalls();
  EXPECT_TRUE(gos.isEmpty());
  EXPECT_TRUE(errors.isEmpty());
  vm.signIn();
  EXPECT_EQ(port.loginCalls, 1);
}

TEST(SignInViewModel, ARegistrationPointsAtTheRequiredFieldsLeftEmpty) {
  struct Case {
    const char* email;
    const char* password;
    bool emailHint;
    bool passwordHint;
  };
  // Whitespace-only fields count as empty. From both hints off, the five cases change them four
  // times: both on, password off, email off with password on, then the fourth case changes nothing
  // and the last turns password off.
  const Case cases[] = {
      {"", "", true, true},
      {"  ", "secret", true, false},
      {"a@example.org", "", false, true},
      {"a@example.org", " \t", false, true},
      {"a@example.org", "secret", false, false},
  };
  FakeAuthPort port;
  SignInViewModel vm;
  vm.setAuth(&port);
  QSignalSpy hints(&vm, &SignInViewModel::hintsChanged);
  int logins = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.email) + "|" + c.password);
    vm.submitRegistration(QString::fromUtf8(c.email), QString::fromUtf8(c.password));
    EXPECT_EQ(vm.emailHintShown(), c.emailHint);
    EXPECT_EQ(vm.passwordHintShown(), c.passwordHint);
    EXPECT_EQ(port.loginCalls, ++logins);  // it signs in whatever the fields hold
  }
  EXPECT_EQ(hints.size(), 4);  // only when a hint comes or goes
}

// A state already current when setAuth is called is not reacted to; only later publishes are.
TEST(SignInViewModel, TheStateAtOpeningMovesNothing) {
  FakeAuthPort port;
  port.current = FakeAuthPort::signedIn();
  SignInViewModel vm;
  vm.setReacts(true);
  vm.setAuth(&port);
  QSignalSpy gos(&vm, &SignInViewModel::goRequested);
  runQueuedCalls();
  EXPECT_TRUE(gos.isEmpty());
}

TEST(SignInViewModel, BrowserOpensTheWebSignInPageOrSaysItCouldNot) {
  RecordingLauncher launcher;
  SignInViewModel vm;
  vm.setUrlLauncher(&launcher);
  QSignalSpy snacks(&vm, &SignInViewModel::snackBarRequested);
  vm.openBrowser();
  // With answer false the second call is still handed to the launcher, and only that failure asks
  // for the snack bar.
  launcher.answer = false;
  vm.openBrowser();
  ASSERT_EQ(launcher.opened.size(), 2);
  EXPECT_EQ(launcher.opened[0], QUrl("https://my.tamrik.app/auth/login"));
  EXPECT_EQ(texts(snacks), QStringList{"Could not launch browser"});
}

TEST(SignInViewModel, NavigationRequestsNameTheRoutes) {
  SignInViewModel vm;
  QSignalSpy pushes(&vm, &SignInViewModel::pushRequested);
  QSignalSpy pops(&vm, &SignInViewModel::popRequested);
  // openRegistration asks to push "/register" and backToSignIn asks to pop to "/login".
  vm.openRegistration();
  vm.backToSignIn();
  EXPECT_EQ(texts(pushes), QStringList{"/register"});
  EXPECT_EQ(texts(pops), QStringList{"/login"});
}

}  // namespace
