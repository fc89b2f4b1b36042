import QtQuick
import theme

// A frosted rounded plate: a translucent dark fill (blur is not available on
// every renderer), a faint white border and a white-to-clear sheen, optionally
// over a soft dark shadow (a few widening translucent rings, as no renderer
// here draws a blurred one).
Rectangle {
    id: plate
    default property alias content: inner.data
    property real horizontalPadding: 10
    property real verticalPadding: 6
    property bool shadow: false
    readonly property real childrenWidth: inner.childrenRect.width

    radius: 14
    color: Theme.alpha(Theme.surface, 0.72)
    border.width: 1
    border.color: Theme.alpha("white", 0.10)
    implicitHeight: inner.childrenRect.height + 2 * verticalPadding

    Repeater {
        model: plate.shadow ? 4 : 0
        Rectangle {
            required property int index
            z: -1
            anchors.fill: parent
            anchors.margins: -(index + 1) * 3
            anchors.topMargin: -(index + 1) * 3 + 4
            anchors.bottomMargin: -(index + 1) * 3 - 4
            radius: plate.radius + (index + 1) * 3
            color: Qt.rgba(0, 0, 0, 0.10 - index * 0.02)
        }
    }

    Rectangle {
        anchors.fill: parent
        radius: parent.radius
        gradient: Gradient {
            GradientStop { position: 0.0; color: Theme.alpha("white", 0.07) }
            GradientStop { position: 1.0; color: Theme.alpha("white", 0.0) }
        }
    }

    Item {
        id: inner
        anchors.fill: parent
        anchors.leftMargin: plate.horizontalPadding
        anchors.rightMargin: plate.horizontalPadding
        anchors.topMargin: plate.verticalPadding
        anchors.bottomMargin: plate.verticalPadding
    }
}
