import QtQuick
import QtQuick.Layouts
import Tamrik

// The "/servers" page: the header with Import, Ping and Update config, the error
// card when the controller could not start, the servers grouped by
// subscription, and the list's own connect button. The notice slot lies over
// the top. The shell already keeps the page clear of the rail.
Item {
    id: page
    objectName: "serverListScreen"

    property ProfileAdapter controller: Services.profile
    readonly property AppRouter appRouter: Services.router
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
                    sourceSize.width: 22; sourceSize.height: 22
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
                id: updateButton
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
                // Rows kept made beyond the view: each one is drawn (out of sight)
                // on every frame of a scroll, and with rows reused a row coming
                // into view costs little to set up. Enough for a notch of the wheel.
                cacheBuffer: 300
                boundsBehavior: Flickable.DragAndOvershootBounds
                // A row scrolled out of sight is kept and given the next row
                // coming into view: making a row afresh (its texts, picture,
                // badge and card slice) is the largest part of a scrolling
                // frame's work. A row kept aside is hidden and has no names,
                // so neither Tab nor a search by name reaches it.
                reuseItems: true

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
                    // Out of sight, kept for reuse. A slot may be given a row of
                    // the other kind: until it makes that kind's item, the roles
                    // its item reads may be missing (hence the "" defaults).
                    property bool pooled: false
                    ListView.onPooled: pooled = true
                    ListView.onReused: pooled = false
                    sourceComponent: kind === "header" ? headerRow : serverRow

                    Component {
                        id: headerRow
                        SubscriptionGroupHeader {
                            objectName: slot.pooled ? "" : "groupHeader_" + slot.groupId
                            width: slot.width
                            last: slot.lastInCard
                            groupId: slot.pooled ? "" : slot.groupId
                            expanded: slot.expanded
                            title: slot.model.title ?? ""
                            summary: slot.model.summary ?? ""
                            description: slot.model.description ?? ""
                            avatarLetter: slot.model.avatarLetter ?? ""
                            avatarSource: slot.model.avatarSource ?? ""
                            supportLink: slot.model.supportLink ?? ""
                            onToggleRequested: vm.toggleGroup(slot.groupId)
                            onSupportRequested: function (link) { vm.openSupportLink(link) }
                        }
                    }
                    Component {
                        id: serverRow
                        ServerRow {
                            objectName: slot.pooled ? "" : "serverRow_" + slot.model.serverId
                            width: slot.width
                            last: slot.lastInCard
                            resting: slot.pooled
                            serverId: slot.pooled ? "" : slot.model.serverId
                            name: slot.model.name ?? ""
                            code: slot.model.code ?? ""
                            flagSource: slot.model.flagSource ?? ""
                            flagEmoji: slot.model.flagEmoji ?? ""
                            pingText: slot.model.pingText ?? ""
                            pingColor: slot.model.pingColor ?? Theme.unmeasured
                            highlight: slot.model.highlight ?? 0
                            onTapped: vm.selectServerById(slot.model.serverId)
                        }
                    }
                }
            }
        }

        PersistentConnectButton {
            id: connectButton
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
        onLoaded: Qt.callLater(function () {  // qmllint disable type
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

    // Tab and Shift+Tab into, through and out of the list go by the list's own
    // order, whichever of its rows it has made: the list makes only the rows
    // near the view, so once it is scrolled the focus chain alone would skip
    // the cards and rows above or below. The row next in order is scrolled to
    // (which makes it) before it takes the focus. The keys are taken before the
    // focused control sees them, and only where the list's order decides.
    function isInside(item, root) {
        for (let up = item; up; up = up.parent) if (up === root) return true
        return false
    }
    function rowSlotOf(item) {
        for (let up = item; up; up = up.parent) if (up.parent === list.contentItem) return up
        return null
    }
    function firstStopIn(root) {
        if (root.activeFocusOnTab && root.visible && root.enabled) return root
        const next = root.nextItemInFocusChain(true)
        return next && next !== root && isInside(next, root) ? next : null
    }
    function lastStopIn(root) {
        const first = firstStopIn(root)
        let at = first
        for (let i = 0; at && i < 64; ++i) {
            const next = at.nextItemInFocusChain(true)
            if (!next || next === first || !isInside(next, root)) break
            at = next
        }
        return at
    }
    function focusRowAt(index, forward) {
        if (index < 0 || index >= list.count) return false
        list.positionViewAtIndex(index, ListView.Contain)
        const slot = list.itemAtIndex(index)
        const row = slot ? slot.item : null
        const stop = row ? (forward ? firstStopIn(row) : lastStopIn(row)) : null
        if (!stop) return false
        stop.forceActiveFocus(forward ? Qt.TabFocusReason : Qt.BacktabFocusReason)
        return true
    }
    function stepThroughList(forward) {
        const window = page.Window.window
        const focus = window ? window.activeFocusItem : null
        if (!focus) return
        const reason = forward ? Qt.TabFocusReason : Qt.BacktabFocusReason
        const slot = rowSlotOf(focus)
        if (slot) {
            const next = focus.nextItemInFocusChain(forward)
            if (next && next !== focus && isInside(next, slot)) {
                next.forceActiveFocus(reason)
                return
            }
            if (page.focusRowAt(slot.index + (forward ? 1 : -1), forward)) return
            const out = forward ? connectButton : updateButton
            if (out.visible && out.enabled) {
                out.forceActiveFocus(reason)
                return
            }
        } else if (page.focusRowAt(forward ? 0 : list.count - 1, forward)) {
            return
        }
        const fallback = focus.nextItemInFocusChain(forward)
        if (fallback) fallback.forceActiveFocus(reason)
    }
    Shortcut {
        sequence: "Tab"
        enabled: page.visible && list.visible && list.count > 0 && (list.activeFocus || updateButton.activeFocus)
        onActivated: page.stepThroughList(true)
    }
    Shortcut {
        sequences: ["Backtab", "Shift+Backtab", "Shift+Tab"]
        enabled: page.visible && list.visible && list.count > 0 && (list.activeFocus || connectButton.activeFocus)
        onActivated: page.stepThroughList(false)
    }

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
        }
        function open() {
            active = true
            const sheet = item as SubscriptionImportSheet
            sheet.open()
        }
    }

    function openImportSheet() { importSheet.open() }
}
