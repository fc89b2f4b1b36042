#pragma once

#include <QQuickItem>

namespace tamrik::ui {

// An item that knows why it last gained or lost the keyboard's focus, as the
// controls library's controls do: `visualFocus` holds while it has the active
// focus from Tab, Shift+Tab or a shortcut, not from a click, a popup handing
// the focus back or the window coming to the front. Tab reaches it. A plain
// item base for a button drawn by the app itself, so that its focus ring
// follows the same rule as the library's controls without loading that library.
class FocusItem : public QQuickItem {
  Q_OBJECT
  Q_PROPERTY(Qt::FocusReason focusReason READ focusReason WRITE setFocusReason NOTIFY focusReasonChanged)
  Q_PROPERTY(bool visualFocus READ hasVisualFocus NOTIFY visualFocusChanged)

 public:
  explicit FocusItem(QQuickItem* parent = nullptr);

  Qt::FocusReason focusReason() const { return m_focusReason; }
  void setFocusReason(Qt::FocusReason reason);
  bool hasVisualFocus() const;

 signals:
  void focusReasonChanged();
  void visualFocusChanged();

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  Qt::FocusReason m_focusReason = Qt::OtherFocusReason;
};

}  // namespace tamrik::ui
