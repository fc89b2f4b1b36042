import QtQuick
import QtQuick.Controls
import Tamrik

// The messenger's sign-in button: its blue as fill (10 %) and border (30 %),
// the send icon and the label centred.
Button {
    id: button
    property url iconSource: "../../icons/send_blue.svg"
    implicitHeight: 56
    // Tab reaches it; Return, like Space, presses it.
    focusPolicy: Qt.StrongFocus
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()

    FocusRing { controlRadius: 16 }

    contentItem: Item {
        Row {
            anchors.centerIn: parent
            spacing: 10
            Image {
                anchors.verticalCenter: parent.verticalCenter
                width: 20; height: 20
                sourceSize.width: 20; sourceSize.height: 20
                source: button.iconSource
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: button.text
                color: Theme.textOnSurface
                font: Theme.font(Theme.bodyMedium, 600, 15)
            }
        }
    }
    background: Rectangle {
        radius: 16
        color: Theme.alpha(Theme.messengerBlue, button.down ? 0.18 : 0.10)
        border.width: 1
        border.color: Theme.alpha(Theme.messengerBlue, 0.30)
    }
}
