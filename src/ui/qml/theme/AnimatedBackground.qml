// The moving violet backdrop under a page: put the page's items inside it.
//
//     import Tamrik
//     AnimatedBackground { anchors.fill: parent; animate: Theme.animationsEnabled; Column { … } }
import QtQuick
import Tamrik

Item {
    id: root
    objectName: "animatedBackground"
    // The settings' animation switch (the logs page always passes true).
    property alias animate: painter.animate
    readonly property alias value: painter.value
    default property alias content: contentLayer.data

    AnimatedBackgroundItem {
        id: painter
        objectName: "animatedBackgroundPainter"
        anchors.fill: parent
    }
    Item {
        id: contentLayer
        anchors.fill: parent
    }
}
