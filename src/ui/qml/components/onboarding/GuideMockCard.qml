import QtQuick
import Tamrik

// One card of the guide's picture: faint white diagonal gradient, faint outline,
// radius 10, 10 of space left and right; the content is centred vertically.
Item {
    id: card
    default property alias content: inner.data

    GradientBox {
        anchors.fill: parent
        radius: 10
        fromColor: Theme.alpha("white", 0.10)
        toColor: Theme.alpha("white", 0.04)
        borderColor: Theme.alpha("white", 0.10)
    }
    Item {
        id: inner
        anchors.fill: parent
        anchors.leftMargin: 10
        anchors.rightMargin: 10
    }
}
