import QtQuick
import theme

// A frosted rounded plate: a translucent dark fill (blur is not available on
// every renderer), a faint white border and a white-to-clear sheen.
Rectangle {
    id: plate
    default property alias content: inner.data
    property real horizontalPadding: 10
    property real verticalPadding: 6

    radius: 14
    color: Theme.alpha(Theme.surface, 0.72)
    border.width: 1
    border.color: Theme.alpha("white", 0.10)
    implicitHeight: inner.childrenRect.height + 2 * verticalPadding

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
