import QtQuick
import QtQuick.Controls
import Tamrik

// The snack bar of a SnackBarHost, drawn in the window's popup layer above
// everything open there; the host makes it with its first message.
Rectangle {
    id: bar
    // The host it belongs to, which places it and holds its text; given when
    // the bar is made.
    property SnackBarHost host: null
    objectName: "snackBar"
    parent: host.Overlay.overlay ? host.Overlay.overlay as Item : host
    z: host.layerZ
    x: (parent === host ? 0 : host.origin.x) + (host.width - width) / 2
    readonly property real restingY: (parent === host ? 0 : host.origin.y) + host.height - height
    // With a sheet open, just above its top edge: clear of the sheet.
    y: parent === host || !isFinite(host.sheetTop) ? restingY
                                                   : Math.min(restingY, Math.max(8, host.sheetTop - height - 12))
    width: Math.min(label.implicitWidth + 36, host.width)
    height: label.implicitHeight + 22
    radius: 12
    opacity: 0
    visible: opacity > 0 && host.visible
    color: host.barColor
    border.width: 1
    border.color: Theme.alpha("white", 0.14)
    Behavior on opacity { NumberAnimation { duration: 180 } }
    ThemeText {
        id: label
        objectName: "snackBarText"
        anchors.centerIn: parent
        width: Math.min(implicitWidth, host.width - 36)
        textStyle: Theme.bodyMedium
        text: host.text
        wrapMode: Text.Wrap
    }
}
