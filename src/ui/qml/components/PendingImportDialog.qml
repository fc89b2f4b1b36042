import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tamrik

// Asks before a link handed in from outside replaces the servers. It names only
// the host; the address itself carries the subscription's token.
Popup {
    id: dialog
    objectName: "pendingImportDialog"

    property string title
    property string message
    property string acceptLabel
    property string cancelLabel
    signal accepted()
    signal cancelled()

    modal: true
    closePolicy: Popup.NoAutoClose      // an answer is needed: Import or Cancel
    // The keyboard goes to the dialog: Tab cycles its two buttons.
    focus: true
    anchors.centerIn: Overlay.overlay
    width: Math.min(420, (parent ? parent.width : 420) - 48)
    padding: 22

    background: Rectangle {
        radius: 20
        color: Theme.alpha(Theme.surface, 0.97)
        border.width: 1
        border.color: Theme.alpha(Theme.accent, 0.45)
    }
    Overlay.modal: Rectangle { color: Theme.alpha(Theme.pageBackground, 0.6) }

    contentItem: ColumnLayout {
        spacing: 14
        ThemeText {
            objectName: "pendingImportTitle"
            Layout.fillWidth: true
            text: dialog.title
            color: Theme.textOnSurface
            textStyle: Theme.titleMedium
            weight: 700
            wrapMode: Text.Wrap
        }
        ThemeText {
            objectName: "pendingImportMessage"
            Layout.fillWidth: true
            text: dialog.message
            color: Theme.alpha("white", 0.82)
            textStyle: Theme.bodyMedium
            wrapMode: Text.Wrap
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 4
            spacing: 10
            SheetButton {
                objectName: "pendingImportCancel"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                text: dialog.cancelLabel
                onClicked: dialog.cancelled()
            }
            SheetButton {
                objectName: "pendingImportAccept"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                primary: true
                text: dialog.acceptLabel
                onClicked: dialog.accepted()
            }
        }
    }
}
