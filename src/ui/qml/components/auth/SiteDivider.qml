import QtQuick
import Tamrik

// A thin line, a word, a thin line, with 24 of space above and below.
Item {
    id: divider
    property string word: "или"
    implicitHeight: label.implicitHeight + 48

    Rectangle {
        anchors.left: parent.left
        anchors.right: label.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        height: 1
        color: Theme.alpha("white", 0.10)
    }
    Text {
        id: label
        anchors.centerIn: parent
        text: divider.word
        color: Theme.alpha("white", 0.24)
        font: Theme.font(Theme.bodySmall, 400, 12)
    }
    Rectangle {
        anchors.left: label.right
        anchors.leftMargin: 12
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        height: 1
        color: Theme.alpha("white", 0.10)
    }
}
