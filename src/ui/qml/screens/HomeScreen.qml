import QtQuick
import QtQuick.Layouts
import Tamrik

// The "/map" page: the map fills it; over the map, from the top, the
// subscription card, the current-server plate and the connect button. The
// shell's rail lies over the left edge, so the controls keep 102 clear.
Item {
    id: page
    objectName: "homeScreen"

    property ProfileAdapter controller: Services.profile
    readonly property alias model: vm

    HomeViewModel {
        id: vm
        objectName: "homeModel"
        controller: page.controller
        shown: page.visible
        onSnackBarRequested: function (text) { snackBar.show(text) }
    }

    ColumnLayout {
        id: controls
        anchors.fill: parent
        anchors.leftMargin: 102
        anchors.rightMargin: 12
        anchors.topMargin: 12
        anchors.bottomMargin: 12
        spacing: 0

        SubscriptionStatusCard {
            Layout.fillWidth: true
            source: vm
            refreshing: vm.refreshing
            backdrop: mapSlot
            onImportRequested: importSheet.open()
            onRefreshRequested: vm.refreshSubscription()
        }

        Item { Layout.preferredHeight: 10 }

        GlassPlate {
            id: serverPlate
            objectName: "homeServerPlate"
            Layout.fillWidth: true
            backdrop: mapSlot
            Column {
                width: parent.width
                spacing: 2
                ThemeText {
                    objectName: "homePlateServer"
                    width: parent.width
                    text: vm.plateServerLine
                    color: Theme.alpha("white", 0.88)
                    textStyle: Theme.bodySmall
                    weight: 600
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
                ThemeText {
                    objectName: "homePlatePing"
                    width: parent.width
                    text: vm.platePingLine
                    color: Theme.alpha("white", 0.72)
                    textStyle: Theme.bodySmall
                    weight: 500
                    size: 11
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }
            }
        }

        Item { Layout.fillHeight: true }

        ConnectButton {
            id: connectButton
            Layout.fillWidth: true
            Layout.preferredHeight: 82
            backdrop: mapSlot
            label: vm.connectLabel
            subtitle: vm.connectSubtitle
            buttonState: vm.buttonState
            tapEnabled: vm.connectEnabled
            pulseCount: vm.pulseCount
            pulseGeometry: function (p, w, h) { return vm.pulseGeometry(p, w, h) }
            onTapped: vm.connectTapped()
        }
    }

    // The world map under everything; a marker or a tap near one selects that
    // server. Declared after the controls so that Tab takes the controls first
    // (the focus chain follows the order of declaration, the drawing follows z).
    Item {
        id: mapSlot
        objectName: "homeMapSlot"
        anchors.fill: parent
        z: -2
        HomeMap {
            anchors.fill: parent
            homeModel: vm
            // Right of the rail, below the server plate and above the connect
            // button: where no control covers the map.
            openArea: Qt.rect(controls.x, controls.y + serverPlate.y + serverPlate.height,
                              Math.max(0, page.width - controls.x),
                              Math.max(0, connectButton.y - serverPlate.y - serverPlate.height))
            onServerChosen: function (serverId) { vm.selectServerById(serverId) }
        }
    }

    // A faint violet shading over the map, darker towards the bottom.
    Rectangle {
        anchors.fill: parent
        z: -1
        enabled: false
        gradient: Gradient {
            GradientStop { position: 0.0; color: Theme.alpha(Theme.pageBackground, 0.0) }
            GradientStop { position: 0.55; color: Theme.alpha(Theme.pageBackground, 0.18) }
            GradientStop { position: 1.0; color: Theme.alpha(Theme.homeShade, 0.62) }
        }
    }

    // The top notice, over the top of the page.
    TopNotice {
        objectName: "homeNoticeSlot"
        slot: vm.noticeSlot
        backdrop: mapSlot
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 102
        anchors.rightMargin: 12
        anchors.topMargin: 8
    }

    SnackBarHost {
        id: snackBar
        sheet: importSheet.item
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 102
        anchors.rightMargin: 12
        anchors.bottomMargin: 106
        height: 60
    }

    // The import sheet and the pending-import question are made the first time
    // they are wanted, and kept from then on: the page's first frame needs
    // neither, nor the controls library they are built on.
    Loader {
        id: importSheet
        active: false
        source: "../components/SubscriptionImportSheet.qml"
        onLoaded: {
            item.parent = page
            item.controller = Qt.binding(function () { return page.controller })
            item.screen = vm
            item.backdrop = page
        }
        function open() {
            active = true
            const sheet = item as SubscriptionImportSheet
            sheet.open()
        }
    }

    Loader {
        id: confirmDialog
        active: vm.confirmVisible || confirmDialog.wanted
        property bool wanted: false
        source: "../components/PendingImportDialog.qml"
        onLoaded: {
            wanted = true
            item.parent = page
            item.title = Qt.binding(function () { return vm.confirmTitle })
            item.message = Qt.binding(function () { return vm.confirmMessage })
            item.acceptLabel = Qt.binding(function () { return vm.confirmAcceptLabel })
            item.cancelLabel = Qt.binding(function () { return vm.confirmCancelLabel })
            item.accepted.connect(function () { vm.confirmPendingImport() })
            item.cancelled.connect(function () { vm.cancelPendingImport() })
            item.visible = Qt.binding(function () { return vm.confirmVisible })
        }
    }

    function openImportSheet() { importSheet.open() }
}
