import QtQuick
import QtQuick.Controls
import Tamrik

// A rounded button of the sheets and dialogs; the primary one is violet. An
// icon, when given, sits left of the label. Tab reaches it; Return, like Space,
// presses it.
Button {
    id: control
    property bool primary: false
    property url iconSource: ""
    implicitHeight: 44
    font: Theme.font(Theme.labelLarge, 700)
    focusPolicy: Qt.StrongFocus
    Keys.onReturnPressed: control.clicked()
    Keys.onEnterPressed: control.clicked()

    FocusRing { controlRadius: 12 }

    contentItem: Item {
        implicitWidth: row.implicitWidth
        implicitHeight: row.implicitHeight
        Row {
            id: row
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width)
            spacing: 8
            Image {
                objectName: control.objectName + "Icon"
                visible: String(control.iconSource).length > 0
                anchors.verticalCenter: parent.verticalCenter
                source: control.iconSource
                sourceSize.width: 18; sourceSize.height: 18
                opacity: control.enabled ? 1 : 0.45
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                width: Math.min(implicitWidth, control.availableWidth - (String(control.iconSource).length > 0 ? 26 : 0))
                text: control.text
                font: control.font
                color: control.enabled ? Theme.textOnSurface : Theme.alpha("white", 0.45)
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
            }
        }
    }
    background: Rectangle {
        radius: 12
        color: control.primary
               ? Theme.alpha(Theme.accent, control.enabled ? (control.down ? 0.75 : 0.9) : 0.35)
               : Theme.alpha("white", control.down ? 0.16 : control.hovered ? 0.11 : 0.07)
        border.width: 1
        border.color: Theme.alpha("white", control.primary ? 0.22 : 0.12)
    }
}
