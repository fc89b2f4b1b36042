import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tamrik

// The update offer. Its texts come from forcedUpdateDialogContent (the info's own
// texts or the defaults); a required update has no later button and cannot be
// dismissed by Escape or a press outside.
Dialog {
    id: dialog
    objectName: "forcedUpdateDialog"

    property string titleText
    property string messageText
    property string laterLabel: "Later"
    property string updateLabel: "Update"
    property bool required: true

    // The root view opens the store on update; the dialog closes itself only when
    // the update can be postponed.
    signal updateRequested()
    signal laterRequested()

    // Centred over the whole window, whichever item it was made in.
    function placeOverWindow() { parent = Overlay.overlay }

    modal: true
    anchors.centerIn: parent
    width: Math.min(420, (parent ? parent.width : 420) - 48)
    padding: 22
    title: titleText
    closePolicy: required ? Popup.NoAutoClose : (Popup.CloseOnEscape | Popup.CloseOnPressOutside)
    // The keyboard goes to the dialog: Tab cycles its buttons, Esc closes it.
    focus: true

    background: Rectangle {
        radius: 20
        color: Theme.alpha(Theme.surface, 0.97)
        border.width: 1
        border.color: Theme.alpha(Theme.accent, 0.45)
    }
    Overlay.modal: Rectangle { color: Theme.alpha(Theme.pageBackground, 0.6) }

    header: Text {
        objectName: "forcedUpdateTitle"
        leftPadding: 22
        rightPadding: 22
        topPadding: 22
        text: dialog.titleText
        color: Theme.textOnSurface
        font: Theme.font(Theme.titleMedium, 700)
        wrapMode: Text.Wrap
    }

    contentItem: Text {
        objectName: "forcedUpdateMessage"
        text: dialog.messageText
        color: Theme.alpha("white", 0.82)
        font: Theme.bodyMedium.font
        wrapMode: Text.Wrap
    }

    footer: RowLayout {
        spacing: 10
        Item { Layout.fillWidth: true; Layout.leftMargin: 22 }
        SheetButton {
            objectName: "forcedUpdateLater"
            visible: !dialog.required
            Layout.preferredWidth: 120
            Layout.bottomMargin: 22
            text: dialog.laterLabel
            onClicked: {
                dialog.laterRequested()
                if (!dialog.required) dialog.close()
            }
        }
        SheetButton {
            objectName: "forcedUpdateUpdate"
            primary: true
            Layout.preferredWidth: 120
            Layout.rightMargin: 22
            Layout.bottomMargin: 22
            text: dialog.updateLabel
            onClicked: {
                dialog.updateRequested()
                if (!dialog.required) dialog.close()
            }
        }
    }
}
