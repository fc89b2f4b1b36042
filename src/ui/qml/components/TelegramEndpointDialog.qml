import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tamrik

// The editor of the Telegram bypass endpoint: a host and a port. Both fields
// are filled once, when the dialog opens. The port field takes any text; the
// page decides what Save's text means. Return in either field saves.
SettingsDialog {
    id: dialog
    objectName: "telegramEndpointDialog"

    signal saved(string host, string portText)
    signal cleared()

    width: Math.min(460 + leftPadding + rightPadding, (parent ? parent.width : 520) - 48)

    function save() {
        const host = hostField.text.trim()
        const portText = portField.text.trim()
        dialog.close()
        dialog.saved(host, portText)
    }

    function openWith(host, port) {
        hostField.text = host.trim()
        portField.text = port > 0 ? String(port) : ""
        open()
        hostField.forceActiveFocus()
    }

    Text {
        Layout.fillWidth: true
        text: "IP or host"
        color: Theme.alpha("white", 0.74)
        font: Theme.labelLarge.font
    }
    SettingsTextField {
        id: hostField
        objectName: "telegramEndpointHost"
        Layout.fillWidth: true
        placeholderText: "203.0.113.10 or proxy.example.com"
        onAccepted: dialog.save()
    }
    Text {
        Layout.fillWidth: true
        text: "Port"
        color: Theme.alpha("white", 0.74)
        font: Theme.labelLarge.font
    }
    SettingsTextField {
        id: portField
        objectName: "telegramEndpointPort"
        Layout.fillWidth: true
        placeholderText: "1080"
        inputMethodHints: Qt.ImhDigitsOnly
        onAccepted: dialog.save()
    }

    actions: [
        SheetButton {
            objectName: "telegramEndpointCancel"
            Layout.preferredWidth: 100
            text: "Cancel"
            onClicked: dialog.close()
        },
        SheetButton {
            objectName: "telegramEndpointClear"
            Layout.preferredWidth: 100
            text: "Clear"
            onClicked: {
                dialog.close()
                dialog.cleared()
            }
        },
        SheetButton {
            objectName: "telegramEndpointSave"
            primary: true
            Layout.preferredWidth: 100
            text: "Save"
            onClicked: dialog.save()
        }
    ]
}
