import QtQuick
import Tamrik

// Gives the keyboard's focus back to the control that had it when `popup`
// opened (the tile or button that opened it), once the popup has closed; with
// the focus ring again when that control had it from the keyboard.
//
//     Popup { id: dialog; FocusReturn { popup: dialog } }
QtObject {
    id: giveBack
    property var popup: null

    property Item opener: null
    property bool fromKeyboard: false

    property Connections _watch: Connections {
        target: giveBack.popup
        function onAboutToShow() {
            const host = giveBack.popup.parent
            const window = host ? host.Window.window : null
            giveBack.opener = window ? window.activeFocusItem : null
            giveBack.fromKeyboard = !!giveBack.opener && giveBack.opener.visualFocus === true
        }
        function onClosed() {
            const opener = giveBack.opener
            giveBack.opener = null
            if (opener && opener.visible && opener.enabled)
                opener.forceActiveFocus(giveBack.fromKeyboard ? Qt.TabFocusReason : Qt.OtherFocusReason)
        }
    }
}
