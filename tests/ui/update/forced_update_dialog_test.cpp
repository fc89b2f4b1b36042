/*
 * Checks ForcedUpdateDialog in both its required and optional forms. A fixture builds an
 * ApplicationWindow that holds the dialog, fills the dialog's texts from
 * forcedUpdateDialogContent, and opens it. Each test then finds the buttons by object name, clicks
 * them through invokeMethod, and counts the dialog's signals with QSignalSpy.
 */
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QSignalSpy>
#include <memory>

#include "app/update/forced_update_info.h"
#include "support/async_test.h"
#include "ui/qml_setup.h"

namespace {

// Loads the dialog inside a window, with the texts forcedUpdateDialogContent gives.
struct DialogFixture {
  QQmlEngine engine;
  std::unique_ptr<QObject> window;
  QObject* dialog = nullptr;

  // The order matters: the UI types are registered before the QML is compiled, and every property
  // is set before open is called.
  explicit DialogFixture(const tamrik::ForcedUpdateInfo& info) {
    tamrik::ui::registerUiTypes(engine);
    const auto content = tamrik::forcedUpdateDialogContent(info);
    QQmlComponent component(&engine);
    component.setData(R"(
      import QtQuick
      import QtQuick.Controls
      import Tamrik
      ApplicationWindow {
        width: 480; height: 320; visible: true
        property alias dialog: d
        ForcedUpdateDialog { id: d }
      })",
                      QUrl());
    window.reset(component.create());
    // A failed load reports the QML errors and leaves dialog null, so each test's
    // ASSERT_TRUE(f.dialog) stops it there.
    if (!window) {
      ADD_FAILURE() << component.errorString().toStdString();
      return;
    }
    // The dialog is reached through the window's alias property.
    dialog = window->property("dialog").value<QObject*>();
    dialog->setProperty("titleText", content.title);
    dialog->setProperty("messageText", content.message);
    // With no laterLabel the label is an empty string.
    dialog->setProperty("laterLabel", content.laterLabel.value_or(QString()));
    dialog->setProperty("updateLabel", content.updateLabel);
    dialog->setProperty("required", info.required);
    QMetaObject::invokeMethod(dialog, "open");
  }

  QObject* child(const char* name) const { return dialog->findChild<QObject*>(name); }
  // Either property counts as open.
  bool isOpen() const { return dialog->property("opened").toBool() || dialog->property("visible").toBool(); }
};

}  // namespace

TEST(ForcedUpdateDialogView, RequiredUpdateOffersOnlyUpdateAndStaysOpen) {
  tamrik::ForcedUpdateInfo info;
  info.required = true;
  DialogFixture f(info);
  ASSERT_TRUE(f.dialog);
  EXPECT_EQ(f.dialog->property("title").toString(), "Update Required");
  auto* message = f.child("forcedUpdateMessage");
  ASSERT_TRUE(message);
  EXPECT_EQ(message->property("text").toString(), "A new version is required to continue. Please update Tamrik.");
  auto* later = f.child("forcedUpdateLater");
  auto* update = f.child("forcedUpdateUpdate");
  // The later button must exist even when required, hidden rather than absent.
  ASSERT_TRUE(later && update);
  EXPECT_FALSE(later->property("visible").toBool());
  EXPECT_EQ(update->property("text").toString(), "Update");
  EXPECT_EQ(f.dialog->property("closePolicy").toInt(), 0);  // Popup.NoAutoClose

  QSignalSpy updates(f.dialog, SIGNAL(updateRequested()));
  QMetaObject::invokeMethod(update, "clicked");
  EXPECT_EQ(updates.count(), 1);
  // Gives any close that the click set off time to run, so the check below shows the dialog really
  // stays up.
  tamrik::test::spinFor(std::chrono::milliseconds(50));
  EXPECT_TRUE(f.isOpen());
}

TEST(ForcedUpdateDialogView, OptionalUpdateCanBePostponed) {
  tamrik::ForcedUpdateInfo info;
  info.required = false;
  info.title = "New Tamrik";
  info.cancelButtonText = "Not now";
  DialogFixture f(info);
  ASSERT_TRUE(f.dialog);
  EXPECT_EQ(f.dialog->property("title").toString(), "New Tamrik");
  auto* later = f.child("forcedUpdateLater");
  ASSERT_TRUE(later);
  EXPECT_TRUE(later->property("visible").toBool());
  EXPECT_EQ(later->property("text").toString(), "Not now");
  EXPECT_NE(f.dialog->property("closePolicy").toInt(), 0);

  QSignalSpy laters(f.dialog, SIGNAL(laterRequested()));
  QMetaObject::invokeMethod(later, "clicked");
  EXPECT_EQ(laters.count(), 1);
  // Closing is not immediate, so this waits up to 5 s for opened to turn false.
  EXPECT_TRUE(tamrik::test::spinUntil([&] { return !f.dialog->property("opened").toBool(); },
                                      std::chrono::seconds(5)));
}
