import QtQuick
import Tamrik

// The top of a group's card: the expand toggle, the avatar, the title over the
// summary, the support button when the group has a link, and the description
// (which stays when the card is collapsed).
GroupCardSegment {
    id: header
    property string groupId
    property bool expanded: true
    property string title
    property string summary
    property string description
    property string avatarLetter: "S"
    property string avatarSource
    property string supportLink
    signal toggleRequested()
    signal supportRequested(string link)

    first: true
    implicitHeight: column.implicitHeight + 20 + bottomGap

    Column {
        id: column
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 10
        anchors.rightMargin: 12
        anchors.topMargin: 10
        spacing: 6

        Row {
            width: parent.width
            spacing: 8
            height: 34

            Item {
                id: toggle
                objectName: "groupToggle_" + header.groupId
                width: 26; height: 26
                anchors.verticalCenter: parent.verticalCenter
                // Tab reaches the toggle; Return or Space opens or closes the card.
                activeFocusOnTab: true
                Keys.onReturnPressed: header.toggleRequested()
                Keys.onEnterPressed: header.toggleRequested()
                Keys.onSpacePressed: header.toggleRequested()
                Accessible.role: Accessible.Button
                Accessible.name: header.title
                Rectangle {
                    anchors.fill: parent
                    radius: 8
                    color: toggleArea.pressed ? Theme.alpha("white", 0.16) : Theme.alpha("white", 0.06)
                }
                Image {
                    anchors.centerIn: parent
                    source: header.expanded ? "../icons/expand_more.svg" : "../icons/chevron_right.svg"
                    sourceSize.width: 16; sourceSize.height: 16
                    opacity: 0.9
                }
                MouseArea {
                    id: toggleArea
                    objectName: "groupToggleTap_" + header.groupId
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: header.toggleRequested()
                }
                FocusRing { controlRadius: 8 }
            }

            SubscriptionAvatar {
                anchors.verticalCenter: parent.verticalCenter
                source: header.avatarSource
                letter: header.avatarLetter
            }

            Column {
                anchors.verticalCenter: parent.verticalCenter
                width: parent.width - 26 - 28 - 16 - (support.visible ? support.width + 8 : 0)
                spacing: 1
                Text {
                    objectName: "groupTitle_" + header.groupId
                    width: parent.width
                    text: header.title
                    color: "white"
                    font: Theme.font(Theme.titleSmall, 700, 14)
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                Text {
                    objectName: "groupSummary_" + header.groupId
                    width: parent.width
                    text: header.summary
                    color: Theme.alpha("white", 0.66)
                    font: Theme.font(Theme.bodySmall, 500, 11)
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }

            Item {
                id: support
                objectName: "groupSupport_" + header.groupId
                visible: header.supportLink.length > 0
                width: 30; height: 30
                anchors.verticalCenter: parent.verticalCenter
                activeFocusOnTab: true
                Keys.onReturnPressed: header.supportRequested(header.supportLink)
                Keys.onEnterPressed: header.supportRequested(header.supportLink)
                Keys.onSpacePressed: header.supportRequested(header.supportLink)
                Accessible.role: Accessible.Button
                Rectangle {
                    anchors.fill: parent
                    radius: 15
                    color: supportArea.pressed ? Theme.alpha("white", 0.16) : "transparent"
                }
                Image {
                    anchors.centerIn: parent
                    source: "../icons/support_agent.svg"
                    sourceSize.width: 18; sourceSize.height: 18
                    opacity: 0.85
                }
                MouseArea {
                    id: supportArea
                    objectName: "groupSupportTap_" + header.groupId
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: header.supportRequested(header.supportLink)
                }
                FocusRing { controlRadius: 15 }
            }
        }

        Row {
            visible: header.description.length > 0
            x: 26 + 8
            width: parent.width - x
            spacing: 6
            Image {
                source: "../icons/info.svg"
                sourceSize.width: 13; sourceSize.height: 13
                opacity: 0.6
                y: 1
            }
            Text {
                objectName: "groupDescription_" + header.groupId
                width: parent.width - 19
                text: header.description
                color: Theme.alpha("white", 0.62)
                font: Theme.font(Theme.bodySmall, 400, 11)
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                maximumLineCount: 2
            }
        }
    }
}
