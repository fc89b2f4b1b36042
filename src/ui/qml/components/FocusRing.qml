import QtQuick
import Tamrik

// The keyboard focus ring: a line in the accent (Theme.focusRing, 2 px) just
// outside a control while the keyboard's focus is on it. Place it inside the
// control it marks (it follows its parent's box) and give the control's
// corner radius (controlRadius); the ring rounds its corners to match.
//
//     import "../components"
//     // A Control (Button, AbstractButton, Switch, …): shown on visualFocus,
//     // that is after Tab or Shift+Tab, not after a click.
//     Button { FocusRing { controlRadius: 12 } }
//     // Any other item that takes Tab (activeFocusOnTab: true; it reacts to
//     // Return and Space itself): shown while it has the active focus.
//     Rectangle { activeFocusOnTab: true; radius: 11; FocusRing { controlRadius: 11 } }
//     // Around one item for the focus of another (a text field's frame):
//     Rectangle { id: frame; FocusRing { controlRadius: 12; shown: field.activeFocus } }
Rectangle {
    id: ring
    objectName: parent && parent.objectName.length > 0 ? parent.objectName + "FocusRing" : "focusRing"

    // Whether the ring shows; by default when the parent has the focus from the
    // keyboard.
    property bool shown: {
        const owner = ring.parent
        if (!owner) return false
        return owner.visualFocus !== undefined ? owner.visualFocus : owner.activeFocus
    }
    // The control's own corner radius.
    property real controlRadius: 0

    readonly property real reach: Theme.focusRingGap + Theme.focusRingWidth

    anchors.fill: parent
    anchors.margins: -reach
    radius: controlRadius > 0 ? controlRadius + reach : 0
    color: "transparent"
    border.width: Theme.focusRingWidth
    border.color: Theme.focusRing
    visible: shown
    // A control disabled while the work it started runs (an import) loses the
    // focus, and gets it back when it is enabled again, but then as if not
    // from the keyboard: a control that had the ring keeps it.
    property bool keyboardFocusHeld: false
    Connections {
        target: ring.parent
        ignoreUnknownSignals: true
        // The parent is a control or a FocusItem, whichever carries the ring.
        function onVisualFocusChanged() { if (ring.parent.visualFocus) ring.keyboardFocusHeld = true }  // qmllint disable type
        function onActiveFocusChanged() {
            const owner = ring.parent
            if (!owner.activeFocus) {
                if (owner.enabled) ring.keyboardFocusHeld = false
            } else if (ring.keyboardFocusHeld && owner.focusReason !== undefined && !owner.visualFocus) {
                owner.focusReason = Qt.TabFocusReason
            }
        }
    }

    // Over the control's own fill and content; it takes no input.
    z: 100
    enabled: false
    antialiasing: true
}
