import QtQuick
import Tamrik

// The guide's annotated picture of the main screen: four mock cards (subscription,
// current server with the mode pair, the server area, the connect button) and a
// numbered marker over each. The third card takes what the others leave, so the
// column fits the 322-pixel picture and every marker sits on its card.
Item {
    id: preview
    objectName: "guidePreview"
    property bool mapMode: false
    property string runMode: "proxy"

    readonly property real inset: 12
    readonly property real gap: 8
    height: 322
    clip: true

    Rectangle {
        anchors.fill: parent
        radius: 16
        border.width: 1
        border.color: Theme.alpha("white", 0.10)
        gradient: Gradient {
            GradientStop { position: 0.0; color: Theme.guidePictureTop }
            GradientStop { position: 1.0; color: Theme.guidePictureBottom }
        }
    }

    Column {
        id: cards
        x: preview.inset
        y: preview.inset
        width: preview.width - 2 * preview.inset
        height: preview.height - 2 * preview.inset
        spacing: preview.gap

        GuideMockCard {
            objectName: "guideCard1"
            width: parent.width
            height: 40
            GuideBar { width: Math.min(92, parent.width / 2 - 4); anchors.left: parent.left; anchors.verticalCenter: parent.verticalCenter }
            GuideBar { width: Math.min(68, parent.width / 2 - 4); anchors.right: parent.right; anchors.verticalCenter: parent.verticalCenter }
        }
        GuideMockCard {
            objectName: "guideCard2"
            width: parent.width
            height: 54
            GuideBar {
                id: serverBar
                anchors.verticalCenter: parent.verticalCenter
                width: Math.max(0, Math.min(140, parent.width - modes.width - 12))
            }
            GuideModeMock {
                id: modes
                objectName: "guideModes"
                x: serverBar.width + 12
                anchors.verticalCenter: parent.verticalCenter
                runMode: preview.runMode
            }
        }
        GuideMockCard {
            objectName: "guideCard3"
            width: parent.width
            height: cards.height - 40 - 54 - 52 - 3 * preview.gap

            Item {
                objectName: "guideMapMock"
                anchors.fill: parent
                visible: preview.mapMode
                Image {
                    anchors.centerIn: parent
                    width: 34; height: 34
                    sourceSize.width: 34; sourceSize.height: 34
                    source: "../../icons/globe.svg"
                    opacity: 0.8
                }
                Repeater {
                    model: [Qt.point(0.14, 0.22), Qt.point(0.84, 0.2), Qt.point(0.2, 0.76), Qt.point(0.8, 0.8)]
                    Rectangle {
                        x: modelData.x * parent.width - 4
                        y: modelData.y * parent.height - 4
                        width: 8; height: 8; radius: 4
                        color: Theme.accent
                    }
                }
            }
            Column {
                objectName: "guideListMock"
                visible: !preview.mapMode
                width: parent.width
                anchors.verticalCenter: parent.verticalCenter
                spacing: 8
                Repeater {
                    model: 3
                    Rectangle { width: parent.width; height: 12; radius: 6; color: Theme.alpha("white", 0.14) }
                }
            }
        }
        GuideMockCard {
            objectName: "guideCard4"
            width: parent.width
            height: 52
            GuideBar { width: Math.min(150, parent.width); anchors.centerIn: parent }
        }
    }

    GuideMarker {
        objectName: "guideMarker1"; number: "1"; label: "Subscription"
        x: preview.inset; width: preview.width - 2 * preview.inset
        y: 12; height: 40
    }
    GuideMarker {
        objectName: "guideMarker2"; number: "2"; label: "Current server + mode"
        x: preview.inset; width: preview.width - 2 * preview.inset
        y: 60; height: 54
    }
    GuideMarker {
        objectName: "guideMarker3"; number: "3"; label: "Server selection area"
        x: preview.inset; width: preview.width - 2 * preview.inset
        y: 122; height: preview.height - 72 - 122
    }
    GuideMarker {
        objectName: "guideMarker4"; number: "4"; label: "Connect"
        x: preview.inset; width: preview.width - 2 * preview.inset
        y: preview.height - 12 - 52; height: 52
    }
}
