import QtQuick
import QtQuick.Controls
import Tamrik

// A one-line field of the settings editors; the focus ring shows while it has
// the focus.
TextField {
    id: field
    color: Theme.textOnSurface
    placeholderTextColor: Theme.alpha("white", 0.42)
    selectionColor: Theme.alpha(Theme.accent, 0.6)
    font: Theme.bodyLarge.font
    leftPadding: 12
    rightPadding: 12
    topPadding: 10
    bottomPadding: 10
    background: Rectangle {
        radius: 12
        color: Theme.alpha("white", 0.06)
        border.width: 1
        border.color: Theme.alpha(field.activeFocus ? Theme.accent : "white", field.activeFocus ? 0.8 : 0.14)
    }
    FocusRing { controlRadius: 12 }
}
