/*
 * Drives the subscription import sheet that QML shows. Property setters store the field text, the
 * replace switch, the controller port, the screen and the language, and emit their change signals
 * only on a real change. An import from the field or from the clipboard first marks the sheet as
 * importing. It then hands a snapshot of the text, the mode and the language code to a detached
 * coroutine, so the sheet can be destroyed while the port works. When the port answers, the
 * coroutine reports through the screen's snack bar. On success it asks the sheet to close; on
 * failure it clears the importing flag so the buttons come back.
 */
#include "ui/import_sheet/import_sheet_view_model.h"

#include <QClipboard>
#include <QGuiApplication>
#include <exception>

#include "common/async.h"
#include "common/errors.h"
#include "servers/network/service_hosts.h"

namespace tamrik::ui {

// Calls the screen's showSnackBar slot by name through the meta-object system. A null screen shows
// nothing, and a screen without such a slot makes invokeMethod fail without showing anything.
void showSnackBarOn(QObject* screen, const QString& text) {
  if (screen) QMetaObject::invokeMethod(screen, "showSnackBar", Q_ARG(QString, text));
}

// The import's continuation belongs to the screen, not to the sheet: the
// screen gone means nothing happens at all; the sheet gone means only the snack
// bar; both there means the sheet closes or offers its buttons again.
struct ImportSheetFlows {
  // Every argument is taken by value or as a QPointer because the coroutine outlives the
  // startImport call. After each await, only the guarded pointers tell whether the sheet, screen
  // or port still exist.
  static QCoro::Task<> run(QPointer<ImportSheetViewModel> sheet, QPointer<QObject> screen,
                           QPointer<ControllerPort> port, bool fromClipboard, QString text, ImportMode mode,
                           QString languageCode) {
    // Only the port is checked before the awaits; the screen and sheet are checked afterwards.
    if (!port) co_return;
    QString message;
    bool success = false;
    try {
      ImportResult result;
      if (fromClipboard) {
        result = co_await port->importFromClipboard(mode);
      } else {
        result = co_await port->importVlessSourceDetailed(text, mode);
      }
      message = result.message;
      success = result.success;
    } catch (...) {
      // The failure text uses the language captured when the import started, because the sheet and
      // its localisation may already be gone.
      message = AppLocalizations::forLanguageCode(languageCode)
                    .t(QStringLiteral("common.import_failed"),
                       {{QStringLiteral("error"), stripExceptionPrefix(errorTextForm(std::current_exception()))}});
    }
    // The screen is checked before the sheet: with the screen gone nothing is shown and the sheet
    // is left as it is.
    if (!screen) co_return;
    showSnackBarOn(screen, message);
    if (!sheet) co_return;
    if (success) {
      emit sheet->closeRequested();
    } else {
      sheet->setImporting(false);
    }
  }
};

ImportSheetViewModel::ImportSheetViewModel(QObject* parent) : QObject(parent) {
  // The default reader returns "" when the application has no clipboard. setClipboardReader can
  // replace it.
  m_clipboard = [] {
    auto* clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->text() : QString();
  };
}

void ImportSheetViewModel::setController(QObject* value) {
  if (m_controllerObject == value) return;
  m_controllerObject = value;
  // When controllerPortFor gives no port, m_port is null and startImport then does nothing.
  m_port = controllerPortFor(value);
  if (m_port) {
    const auto state = m_port->state();
    // The language is taken from the profile only once, when the controller is set. A later
    // profile change does not reach the sheet through this path.
    if (state.profile) setLanguageCode(state.profile->languageCode);
  }
  emit controllerChanged();
}

void ImportSheetViewModel::setScreen(QObject* value) {
  if (m_screen == value) return;
  m_screen = value;
  emit screenChanged();
}

void ImportSheetViewModel::setLanguageCode(const QString& code) {
  // The normalized code is compared, so two spellings of the same language do not rebuild the
  // texts.
  if (AppLocalizations::normalizeLanguageCode(code) == m_l10n.languageCode()) return;
  m_l10n = AppLocalizations::forLanguageCode(code);
  emit textsChanged();
  // importLabel and clipboardImportLabel notify through importingChanged, so that signal is also
  // needed for them to show the new language.
  emit importingChanged();
}

QString ImportSheetViewModel::exampleSubscriptionUrl() {
  return QStringLiteral("https://") + ServiceHosts::defaults().primaryManagedHost + QStringLiteral("/<token>");
}

QString ImportSheetViewModel::title() const { return m_l10n.t(QStringLiteral("common.import_configuration")); }

QString ImportSheetViewModel::formatLine() const {
  return m_l10n.t(QStringLiteral("common.supported_protocols"));
}

QString ImportSheetViewModel::hint() const {
  return m_l10n.t(QStringLiteral("common.import_hint"));
}

QString ImportSheetViewModel::switchLabel() const { return m_l10n.t(QStringLiteral("common.replace_imported_servers")); }

QString ImportSheetViewModel::pasteLabel() const { return m_l10n.t(QStringLiteral("common.paste")); }

QString ImportSheetViewModel::importLabel() const {
  return m_l10n.t(m_importing ? QStringLiteral("common.importing") : QStringLiteral("common.import"));
}

QString ImportSheetViewModel::clipboardImportLabel() const {
  return m_l10n.t(m_importing ? QStringLiteral("common.importing") : QStringLiteral("common.import_from_clipboard"));
}

void ImportSheetViewModel::setText(const QString& value) {
  if (m_text == value) return;
  m_text = value;
  emit textChanged();
}

void ImportSheetViewModel::setReplaceSwitch(bool value) {
  if (m_replace == value) return;
  m_replace = value;
  emit replaceSwitchChanged();
}

void ImportSheetViewModel::paste() {
  // The clipboard text is trimmed, so a clipboard that holds only white space counts as empty and
  // shows the "clipboard empty" snack bar.
  const QString clip = m_clipboard ? m_clipboard().trimmed() : QString();
  if (!clip.isEmpty()) {
    setText(clip);
    return;
  }
  showSnackBarOn(m_screen, m_l10n.t(QStringLiteral("common.clipboard_empty")));
}

void ImportSheetViewModel::importFromField() { startImport(false); }

void ImportSheetViewModel::importFromClipboard() { startImport(true); }

void ImportSheetViewModel::startImport(bool fromClipboard) {
  // A second press while an import runs, or a press with no port, is ignored.
  if (m_importing || !m_port) return;
  setImporting(true);
  // The field goes to the controller as typed; it judges blank and odd input.
  // The switch is read now: turning it during the import changes nothing.
  const ImportMode mode = m_replace ? ImportMode::replace : ImportMode::add;
  fireAndForget(
      ImportSheetFlows::run(QPointer<ImportSheetViewModel>(this), m_screen, m_port, fromClipboard, m_text, mode,
                            m_l10n.languageCode()));
}

void ImportSheetViewModel::setImporting(bool value) {
  if (m_importing == value) return;
  m_importing = value;
  emit importingChanged();
}

}  // namespace tamrik::ui
