import QtQuick
import Tamrik

// One button of the side rail: a nav button (icon above the label) or, compact,
// a run-mode button (icon left of the label). Tab reaches it; Return or Space
// presses it.
Rectangle {
    id: button
    property string label
    property url icon
    property bool active: false
    property bool compact: false
    // The smallest a label shrinks to so that it shows whole.
    readonly property int minimumLabelSize: 7
    signal clicked()

    implicitHeight: compact ? 28 : 48
    radius: compact ? 8 : 11
    border.width: 1
    border.color: Theme.alpha("white", active ? (compact ? 0.34 : 0.30) : (compact ? 0.12 : 0.08))
    color: active ? "transparent" : Theme.alpha("white", tap.pressed ? 0.12 : tap.containsMouse ? 0.07 : 0.04)
    gradient: active ? activeGradient : null

    activeFocusOnTab: true
    Keys.onReturnPressed: button.clicked()
    Keys.onEnterPressed: button.clicked()
    Keys.onSpacePressed: button.clicked()
    Accessible.role: Accessible.Button
    Accessible.name: label
    Accessible.onPressAction: button.clicked()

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
            sourceSize.width: 16; sourceSize.height: 16
            opacity: button.active ? 1 : 0.86
        }
        // Whole in every language: a long label ("Einstellungen") shrinks to
        // fit the button, down to a smallest size, instead of being cut.
        ThemeText {
            objectName: "railLabel"
            anchors.horizontalCenter: parent.horizontalCenter
            width: button.width - 6
            horizontalAlignment: Text.AlignHCenter
            text: button.label
            color: Theme.alpha("white", button.active ? 1 : 0.86)
            textStyle: Theme.labelSmall
            weight: 700
            size: 10
            fontSizeMode: Text.HorizontalFit
            minimumPixelSize: button.minimumLabelSize
            minimumPointSize: button.minimumLabelSize * 0.75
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
            sourceSize.width: 12; sourceSize.height: 12
            opacity: button.active ? 1 : 0.86
        }
        ThemeText {
            anchors.verticalCenter: parent.verticalCenter
            text: button.label
            color: Theme.alpha("white", button.active ? 1 : 0.86)
            textStyle: Theme.labelSmall
            weight: 800
            size: 9.5
        }
    }

    // Taps ripple out from where they land, inside the rounded corners.
    TapRipple {
        objectName: "railRipple"
        anchors.fill: parent
        radius: button.radius
        pressed: tap.pressed
        anchor: tap
        color: Theme.alpha("white", 0.16)
    }

    FocusRing { controlRadius: button.radius }

    MouseArea {
        id: tap
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: button.clicked()
    }
}
