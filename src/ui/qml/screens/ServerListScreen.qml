import QtQuick
import QtQuick.Layouts
import theme
import Tamrik.Native 1.0
import "../components"

// The "/servers" page: the header with Import, Ping and Update config, the error
// card when the controller could not start, the servers grouped by
// subscription, and the list's own connect button. The notice slot lies over
// the top. The shell already keeps the page clear of the rail.
Item {
    id: page
    objectName: "serverListScreen"

    property QtObject controller: typeof profile !== "undefined" ? profile : null
    readonly property QtObject appRouter: typeof router !== "undefined" ? router : null
    readonly property alias model: vm

    ServerListViewModel {
        id: vm
        objectName: "serverListModel"
        controller: page.controller
        shown: page.visible
        onSnackBarRequested: function (text) { snackBar.show(text) }
    }

    Component.onCompleted: vm.pageShown()

    Rectangle {
        anchors.fill: parent
        gradient: Gradient {
            GradientStop { position: 0.0; color: Theme.pageBackground }
            GradientStop { position: 1.0; color: Theme.homeShade }
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 10
        anchors.bottomMargin: 12
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            spacing: 6

            Item {
                id: back
                objectName: "serverListBack"
                Layout.preferredWidth: 36
                Layout.preferredHeight: 36
                activeFocusOnTab: true
                Keys.onReturnPressed: back.goBack()
                Keys.onEnterPressed: back.goBack()
                Keys.onSpacePressed: back.goBack()
                Accessible.role: Accessible.Button
                function goBack() {
                    if (!page.appRouter) return;
                    if (page.appRouter.canPop) page.appRouter.pop();
                    else page.appRouter.go("/map");
                }
                Rectangle {
                    anchors.fill: parent
                    radius: 18
                    color: backArea.pressed ? Theme.alpha("white", 0.14) : "transparent"
                }
                Image {
                    anchors.centerIn: parent
                    source: "../icons/arrow_back.svg"
                    sourceSize: Qt.size(22, 22)
                }
                MouseArea {
                    id: backArea
                    objectName: "serverListBackTap"
                    anchors.fill: parent
                    cursorShape: Qt.PointingHandCursor
                    onClicked: back.goBack()
                }
                FocusRing { controlRadius: 18 }
            }

            Text {
                objectName: "serverListTitle"
                Layout.fillWidth: true
                text: vm.titleText
                color: "white"
                font: Theme.font(Theme.headlineSmall, 800)
                elide: Text.ElideRight
                maximumLineCount: 1
            }

            HeaderActionButton {
                objectName: "serverListImport"
                icon: "../icons/add_link.svg"
                label: vm.importLabel
                onTapped: importSheet.open()
            }
            HeaderActionButton {
                objectName: "serverListPing"
                icon: "../icons/speed.svg"
                label: vm.pingLabel
                busy: vm.pingBusy
                enabled: vm.pingEnabled
                onTapped: vm.refreshPings()
            }
            HeaderActionButton {
                objectName: "serverListUpdate"
                icon: "../icons/refresh.svg"
                label: vm.updateLabel
                busy: vm.updating
                enabled: !vm.updating
                onTapped: vm.refreshSubscription()
            }
        }

        GlassCard {
            objectName: "serverListLoadError"
            Layout.fillWidth: true
            visible: vm.loadErrorVisible
            Text {
                width: parent.width
                text: vm.loadErrorText
                color: Theme.alpha("white", 0.86)
                font: Theme.font(Theme.bodySmall, 500)
                wrapMode: Text.Wrap
            }
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Spinner {
                objectName: "serverListSpinner"
                anchors.centerIn: parent
                size: 30
                lineWidth: 3
                color: Theme.accent
                visible: vm.listState === ServerListViewModel.Loading
            }

            Text {
                objectName: "serverListEmpty"
                anchors.centerIn: parent
                visible: vm.listState === ServerListViewModel.Empty
                text: vm.emptyText
                color: Theme.alpha("white", 0.72)
                font: Theme.font(Theme.bodyLarge, 600)
            }

            ListView {
                id: list
                objectName: "serverListView"
                anchors.fill: parent
                visible: vm.listState === ServerListViewModel.Groups
                clip: true
                model: vm.groups
                cacheBuffer: 900
                boundsBehavior: Flickable.DragAndOvershootBounds
                reuseItems: false

                add: Transition { NumberAnimation { property: "opacity"; from: 0; to: 1; duration: 220 } }
                remove: Transition { NumberAnimation { property: "opacity"; to: 0; duration: 220 } }
                displaced: Transition { NumberAnimation { property: "y"; duration: 220; easing.type: Easing.OutCubic } }

                delegate: Loader {
                    id: slot
                    width: ListView.view.width
                    required property int index
                    required property string kind
                    required property string groupId
                    required property bool expanded
                    required property bool lastInCard
                    required property var model
                    sourceComponent: kind === "header" ? headerRow : serverRow

                    Component {
                        id: headerRow
                        SubscriptionGroupHeader {
                            objectName: "groupHeader_" + slot.groupId
                            width: slot.width
                            last: slot.lastInCard
                            groupId: slot.groupId
                            expanded: slot.expanded
                            title: slot.model.title
                            summary: slot.model.summary
                            description: slot.model.description
                            avatarLetter: slot.model.avatarLetter
                            avatarSource: slot.model.avatarSource
                            supportLink: slot.model.supportLink
                            onToggleRequested: vm.toggleGroup(slot.groupId)
                            onSupportRequested: function (link) { vm.openSupportLink(link) }
                        }
                    }
                    Component {
                        id: serverRow
                        ServerRow {
                            objectName: "serverRow_" + slot.model.serverId
                            width: slot.width
                            last: slot.lastInCard
                            serverId: slot.model.serverId
                            name: slot.model.name
                            code: slot.model.code
                            flagSource: slot.model.flagSource
                            flagEmoji: slot.model.flagEmoji
                            pingText: slot.model.pingText
                            pingColor: slot.model.pingColor
                            highlight: slot.model.highlight
                            onTapped: vm.selectServerById(slot.model.serverId)
                        }
                    }
                }
            }
        }

        PersistentConnectButton {
            objectName: "serverListConnect"
            Layout.fillWidth: true
            Layout.preferredHeight: 86
            title: vm.connectTitle
            subtitle: vm.connectSubtitle
            connected: vm.connectState === 2
            connecting: vm.connectState === 1
            enabled: vm.connectEnabled
            onTapped: vm.connectTapped()
        }
    }

    // A card's header and then one row, each made once out of sight while the
    // page shows no rows, and let go again. The first of each pays for what is
    // paid once per run: the faces their texts are drawn in (fontconfig looks
    // each one up, some milliseconds apiece) and their types' first use.
    // Otherwise that lands in the frame that first shows an import's servers,
    // on top of the rows themselves. One at a time, so that neither holds the
    // window for long.
    Loader {
        id: firstRows
        objectName: "serverListFirstRows"
        visible: false
        active: false
        width: list.width
        property int made: 0  // of the two
        sourceComponent: made === 0 ? firstHeader : firstRow
        onLoaded: Qt.callLater(function () {
            firstRows.active = false
            firstRows.made += 1
        })
        Component {
            id: firstHeader
            SubscriptionGroupHeader { title: " "; summary: " "; description: " " }
        }
        Component {
            id: firstRow
            ServerRow { name: " "; code: " "; pingText: " " }
        }
    }
    Timer {
        interval: 200
        running: firstRows.made < 2 && !firstRows.active && page.visible
                 && vm.listState !== ServerListViewModel.Groups
        onTriggered: firstRows.active = true
    }

    TopNotice {
        objectName: "serverListNoticeSlot"
        slot: vm.noticeSlot
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 8
    }

    SnackBarHost {
        id: snackBar
        sheet: importSheet.item
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.bottomMargin: 110
        height: 60
    }

    // A row or header reached with Tab scrolls into view (Tab follows the
    // header's buttons, then the rows from the top, then the connect button).
    FocusReveal { scope: list }

    // The import sheet is made the first time it is opened and kept from then
    // on: the page's first frame needs neither it nor the controls library it
    // is built on.
    Loader {
        id: importSheet
        active: false
        source: "../components/SubscriptionImportSheet.qml"
        onLoaded: {
            item.parent = page
            item.controller = Qt.binding(function () { return page.controller })
            item.screen = vm
            item.variant = ImportSheetViewModel.ServerList
        }
        function open() {
            active = true
            item.open()
        }
    }

    function openImportSheet() { importSheet.open() }
}
