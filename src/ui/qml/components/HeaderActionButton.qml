import QtQuick
import Tamrik

// A compact header button: a leading icon and a bold small label, white at 90 %
// (48 % when disabled). While busy a small spinner takes the icon's place; being
// busy does not disable it by itself.
Item {
    id: button
    property url icon
    property string label
    property bool busy: false
    signal tapped()

    readonly property real contentOpacity: enabled ? 0.90 : 0.48
    implicitHeight: 34
    implicitWidth: row.implicitWidth + 20

    // Tab reaches it while enabled; Return or Space presses it.
    activeFocusOnTab: true
    Keys.onReturnPressed: button.press()
    Keys.onEnterPressed: button.press()
    Keys.onSpacePressed: button.press()
    Accessible.role: Accessible.Button
    Accessible.name: label
    function press() { if (button.enabled) button.tapped() }

    Rectangle {
        anchors.fill: parent
        radius: 10
        color: area.pressed ? Theme.alpha("white", 0.14) : (area.containsMouse ? Theme.alpha("white", 0.07) : "transparent")
    }

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 6
        Item {
            width: 16; height: 16
            anchors.verticalCenter: parent.verticalCenter
            Image {
                anchors.fill: parent
                source: button.icon
                sourceSize.width: 16; sourceSize.height: 16
                visible: !button.busy
                opacity: button.contentOpacity
            }
            Spinner {
                objectName: button.objectName + "Spinner"
                anchors.centerIn: parent
                size: 14
                visible: button.busy
                color: Theme.alpha("white", button.contentOpacity)
            }
        }
        Text {
            objectName: button.objectName + "Label"
            anchors.verticalCenter: parent.verticalCenter
            text: button.label
            color: Theme.alpha("white", button.contentOpacity)
            font: Theme.font(Theme.labelLarge, 700, 13)
            maximumLineCount: 1
        }
    }

    FocusRing { controlRadius: 10 }

    MouseArea {
        id: area
        objectName: button.objectName + "Tap"
        anchors.fill: parent
        enabled: button.enabled
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.tapped()
    }
}
