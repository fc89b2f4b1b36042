import QtQuick
import theme

// One button of the side rail: a nav button (icon above the label) or, compact,
// a run-mode button (icon left of the label).
Rectangle {
    id: button
    property string label
    property url icon
    property bool active: false
    property bool compact: false
    signal clicked()

    implicitHeight: compact ? 28 : 48
    radius: compact ? 8 : 11
    border.width: 1
    border.color: Theme.alpha("white", active ? (compact ? 0.34 : 0.30) : (compact ? 0.12 : 0.08))
    color: active ? "transparent" : Theme.alpha("white", tap.pressed ? 0.12 : tap.containsMouse ? 0.07 : 0.04)
    gradient: active ? activeGradient : null

    Gradient {
        id: activeGradient
        orientation: Gradient.Horizontal
        GradientStop { position: 0.0; color: Theme.railActiveFrom }
        GradientStop { position: 1.0; color: Theme.railActiveTo }
    }

    Column {
        visible: !button.compact
        anchors.centerIn: parent
        spacing: 4
        Image {
            anchors.horizontalCenter: parent.horizontalCenter
            source: button.icon
            sourceSize: Qt.size(16, 16)
            opacity: button.active ? 1 : 0.86
        }
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            width: Math.min(implicitWidth, button.width - 6)
            text: button.label
            color: Theme.alpha("white", button.active ? 1 : 0.86)
            font: Theme.font(Theme.labelSmall, 700, 10)
            elide: Text.ElideRight
            maximumLineCount: 1
        }
    }

    Row {
        visible: button.compact
        anchors.centerIn: parent
        spacing: 4
        Image {
            anchors.verticalCenter: parent.verticalCenter
            source: button.icon
            sourceSize: Qt.size(12, 12)
            opacity: button.active ? 1 : 0.86
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: button.label
            color: Theme.alpha("white", button.active ? 1 : 0.86)
            font: Theme.font(Theme.labelSmall, 800, 9.5)
        }
    }

    MouseArea {
        id: tap
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
