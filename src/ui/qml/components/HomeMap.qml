// The full-page world map of the home page: basemap, route, the user's position
// and one marker per server. It pans by dragging (gliding on after a quick
// drag), zooms with the wheel, a double click or a pinch, and turns with two
// fingers; markers stay upright on a turned map. It calls nothing itself: a marker or a tap near one
// reports the server through serverChosen, and the page selects it.
import QtQuick
import Tamrik

Item {
    id: root
    objectName: "homeMap"

    // The home page's view model; when given, the map follows its published state
    // and the plain inputs below are ignored.
    property QtObject homeModel: null
    // Servers as the controller adapter gives them (id, name, countryCode, city,
    // latitude, longitude, ping, isAvailable, autoRecommended).
    property var servers: []
    property string selectedId: ""
    property string connectedId: ""
    property string connectionState: "disconnected"
    property alias tileUrlTemplate: view.tileUrlTemplate
    property alias tileCacheDir: view.tileCacheDir
    property alias locationServiceUrls: view.locationServiceUrls
    readonly property alias view: view
    // The part of the map no control of the page lies over, in the map's own
    // coordinates; Tab reaches only the markers wholly inside it, so the one
    // with the focus is never hidden under a card. Empty: the whole map.
    property rect openArea: Qt.rect(0, 0, 0, 0)
    readonly property rect tabArea: openArea.width > 0 && openArea.height > 0 ? openArea
                                                                              : Qt.rect(0, 0, width, height)

    signal serverChosen(string serverId)

    clip: true

    HomeMapView {
        id: view
        objectName: "homeMapView"
        anchors.fill: parent
        homeModel: root.homeModel
        servers: root.servers
        selectedId: root.selectedId
        connectedId: root.connectedId
        connectionState: root.connectionState
        // As the markers' names below are drawn.
        markerNameFont: Theme.font(Theme.labelSmall, 700, 9.2)
        onServerTapped: serverId => root.serverChosen(serverId)
    }

    // Two fingers on a touch screen, or a pinch and a turn on a touchpad: zoom
    // (within the map's limits) and turn the map about the fingers. The map
    // itself moves; the handler only reports the steps.
    PinchHandler {
        id: pinch
        objectName: "homeMapPinch"
        target: null
        property real lastScale: 1
        property real lastRotation: 0

        function step() {
            if (!active) return
            // The handler puts its values back to 1 and 0 around the start and
            // the end of a gesture: that is no step of the fingers.
            var factor = activeScale === 1 && lastScale !== 1 ? 1 : activeScale / lastScale
            var turn = rotation === 0 && lastRotation !== 0 ? 0 : rotation - lastRotation
            lastScale = activeScale
            lastRotation = rotation
            if (factor !== 1 || turn !== 0)
                view.pinchBy(factor, turn, centroid.position.x, centroid.position.y)
        }
        onActiveChanged: {
            // Steps are taken from where this gesture starts.
            lastScale = activeScale
            lastRotation = rotation
            if (active) view.beginPinch()
        }
        onActiveScaleChanged: step()
        onRotationChanged: step()
    }

    // The user's approximate position; it takes no taps.
    Rectangle {
        objectName: "homeMapUserDot"
        visible: view.userPointVisible
        width: 24
        height: 24
        radius: 12
        x: view.userPointX - width / 2
        y: view.userPointY - height / 2
        color: Theme.alpha(Theme.focusGreen, 0.96)
        border.color: "white"
        border.width: 1.4

        Rectangle {
            anchors.centerIn: parent
            width: 7
            height: 7
            radius: 3.5
            color: "white"
        }
    }

    // The markers' items are made when the map first shows (a map kept alive
    // behind the list page from the start needs none) and kept from then on.
    property bool markersMade: false
    onVisibleChanged: if (visible) markersMade = true
    Component.onCompleted: if (visible) markersMade = true

    Repeater {
        objectName: "homeMapMarkers"
        model: root.markersMade ? view.markers : null

        delegate: Item {
            id: marker
            objectName: "homeMapMarker_" + model.serverId
            required property var model
            readonly property bool emphasised: model.emphasised
            readonly property color markerColor: model.markerColor

            // Bottom-centre on the point: the dot's lower edge sits on it.
            width: 146
            height: 64
            x: model.pointX - width / 2
            y: model.pointY - height
            z: 0

            // Tab reaches the markers in the open part of the view (after the
            // page's controls); Return or Space picks one, as a click does.
            activeFocusOnTab: activeFocus || x >= root.tabArea.x && x + width <= root.tabArea.x + root.tabArea.width
                              && y >= root.tabArea.y && y + height <= root.tabArea.y + root.tabArea.height
            Keys.onReturnPressed: view.chooseMarker(model.serverId)
            Keys.onEnterPressed: view.chooseMarker(model.serverId)
            Keys.onSpacePressed: view.chooseMarker(model.serverId)
            Accessible.role: Accessible.Button
            Accessible.name: model.label

            Rectangle {
                id: card
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: dot.top
                anchors.bottomMargin: 3
                width: Math.min(136, Math.max(flag.width + nameText.implicitWidth, pingBox.width) + 16)
                height: nameText.implicitHeight + pingBox.height + 8
                radius: 9
                color: Theme.alpha(Theme.pageBackground, 0.78)
                border.width: marker.emphasised ? 1.1 : 0.9
                border.color: marker.emphasised ? Theme.alpha(marker.markerColor, 0.88) : Theme.alpha("white", 0.28)

                // A soft halo, stronger on the focus and the selection.
                Rectangle {
                    z: -1
                    anchors.fill: parent
                    anchors.margins: marker.emphasised ? -3 : -1.5
                    radius: parent.radius + (marker.emphasised ? 3 : 1.5)
                    color: "transparent"
                    border.width: marker.emphasised ? 3 : 1.5
                    border.color: Theme.alpha(marker.emphasised ? marker.markerColor : "black", marker.emphasised ? 0.22 : 0.18)
                }

                // Made while the marker has the keyboard's focus: of the map's
                // markers one at most has it.
                Loader {
                    anchors.fill: parent
                    z: 100
                    active: marker.activeFocus
                    sourceComponent: FocusRing {
                        objectName: "homeMapMarkerFocusRing"
                        controlRadius: card.radius
                        shown: true
                    }
                }

                ThemeText {
                    id: nameText
                    objectName: "homeMapMarkerName"
                    anchors.top: parent.top
                    anchors.topMargin: 4
                    x: flag.x + flag.width
                    // The widest a name may be beside its flag: a new name is
                    // laid out once (a width that followed the text would lay it
                    // out again).
                    width: 136 - 16 - flag.width
                    // The space between the flag and the name is the name's.
                    text: model.name === "" || model.flag === "" ? model.name : " " + model.name
                    textStyle: Theme.labelSmall
                    weight: 700
                    size: 9.2
                    color: Theme.alpha("white", 0.94)
                    elide: Text.ElideRight
                    maximumLineCount: 1
                }

                // The name's flag, before the name and centred with it: a
                // picture made once and shared by every marker, as laying out a
                // colour emoji as text would cost each marker its own font
                // look-ups and the decoding of the emoji's bitmap. After the
                // name here, so that the name's font is set when the flag reads it.
                MarkerFlag {
                    id: flag
                    objectName: "homeMapMarkerFlag"
                    x: Math.round((parent.width - width - Math.min(nameText.implicitWidth, nameText.width)) / 2)
                    anchors.baseline: nameText.baseline
                    text: model.flag
                    font: nameText.font
                }

                // The latency text slides up and fades in when it changes.
                Item {
                    id: pingBox
                    anchors.top: nameText.bottom
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: pingText.implicitWidth
                    height: pingText.implicitHeight
                    clip: true

                    ThemeText {
                        id: pingText
                        objectName: "homeMapMarkerPing"
                        property string shown: model.serverId + ":" + model.pingText
                        text: model.pingText
                        textStyle: Theme.labelSmall
                        weight: 700
                        size: 8.6
                        color: Theme.alpha(model.pingColor, marker.emphasised ? 0.98 : 0.88)
                        onShownChanged: switchIn.restart()

                        ParallelAnimation {
                            id: switchIn
                            NumberAnimation { target: pingText; property: "opacity"; from: 0; to: 1; duration: 240; easing.type: Easing.OutCubic }
                            NumberAnimation { target: pingText; property: "y"; from: pingText.height * 0.18; to: 0; duration: 240; easing.type: Easing.OutCubic }
                        }
                    }
                }
            }

            Rectangle {
                id: dot
                objectName: "homeMapMarkerDot"
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: parent.bottom
                width: 16
                height: 16
                radius: 8
                color: marker.markerColor
                border.color: "white"
                border.width: marker.emphasised ? 1.2 : 0.9
            }

            // The whole marker takes the tap, so it never also reaches the map.
            MouseArea {
                objectName: "homeMapMarkerTap"
                anchors.fill: parent
                onClicked: view.chooseMarker(model.serverId)
            }
        }
    }

    // The basemap's terms ask for this credit on the map.
    ThemeText {
        objectName: "homeMapAttribution"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 4
        text: "© OpenStreetMap contributors © CARTO"
        textStyle: Theme.labelSmall
        weight: 400
        size: 8
        color: Theme.alpha("white", 0.38)
    }
}
