import QtQuick
import theme

// The page's snack bar: one message at a time at the bottom, a newer one
// replaces it.
Item {
    id: host
    objectName: "snackBarHost"
    property string text
    property int duration: 4000
    // The bar's fill; a page showing failures sets its red.
    property color barColor: Theme.alpha(Theme.surface, 0.96)

    function show(message) {
        text = message;
        hideTimer.restart();
        bar.opacity = 1;
    }

    Timer { id: hideTimer; interval: host.duration; onTriggered: bar.opacity = 0 }

    Rectangle {
        id: bar
        objectName: "snackBar"
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        width: Math.min(label.implicitWidth + 36, parent.width)
        height: label.implicitHeight + 22
        radius: 12
        opacity: 0
        visible: opacity > 0
        color: host.barColor
        border.width: 1
        border.color: Theme.alpha("white", 0.14)
        Behavior on opacity { NumberAnimation { duration: 180 } }
        Text {
            id: label
            objectName: "snackBarText"
            anchors.centerIn: parent
            width: Math.min(implicitWidth, host.width - 36)
            text: host.text
            color: Theme.textOnSurface
            font: Theme.bodyMedium.font
            wrapMode: Text.Wrap
        }
    }
}
