#include "ui/shell/focus_item.h"

#include <QFocusEvent>

namespace tamrik::ui {

FocusItem::FocusItem(QQuickItem* parent) : QQuickItem(parent) {
  // A scope, as a control is: what it holds (its content) never takes the
  // focus from it.
  setFlag(ItemIsFocusScope);
  // Tab reaches it (set here: the property is newer than this type's import).
  setActiveFocusOnTab(true);
  connect(this, &QQuickItem::activeFocusChanged, this, &FocusItem::visualFocusChanged);
}

void FocusItem::setFocusReason(Qt::FocusReason reason) {
  if (reason == m_focusReason) return;
  const bool hadVisualFocus = hasVisualFocus();
  m_focusReason = reason;
  emit focusReasonChanged();
  if (hadVisualFocus != hasVisualFocus()) emit visualFocusChanged();
}

bool FocusItem::hasVisualFocus() const {
  return hasActiveFocus() && (m_focusReason == Qt::TabFocusReason || m_focusReason == Qt::BacktabFocusReason ||
                              m_focusReason == Qt::ShortcutFocusReason);
}

void FocusItem::focusInEvent(QFocusEvent* event) {
  QQuickItem::focusInEvent(event);
  setFocusReason(event->reason());
}

void FocusItem::focusOutEvent(QFocusEvent* event) {
  QQuickItem::focusOutEvent(event);
  setFocusReason(event->reason());
}

}  // namespace tamrik::ui
