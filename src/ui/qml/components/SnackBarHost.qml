import QtQuick
import QtQuick.Controls
import theme

// The page's snack bar: one message at a time at the bottom, a newer one
// replaces it. The bar is drawn in the window's popup layer, above everything
// open there, so a message about a sheet (a failed import, an empty clipboard)
// is read over that sheet and its dimmed backdrop while the sheet stays open.
Item {
    id: host
    objectName: "snackBarHost"
    property string text
    property int duration: 4000
    readonly property bool showing: bar.opacity > 0
    // Above the sheets and dialogs of the popup layer (they stack by z).
    readonly property real layerZ: 1000
    // The bar's fill; a page showing failures sets its red.
    property color barColor: Theme.alpha(Theme.surface, 0.96)
    // A bottom sheet of the page. While it is open the bar is read at the
    // sheet's top edge, over the sheet, never over the buttons along its bottom.
    property var sheet: null
    // The open sheet's top edge in the window, or Infinity without one.
    readonly property real sheetTop: {
        if (!sheet || !sheet.visible || !sheet.background) return Infinity
        // Read for their changes while the sheet slides: the mapping below is not.
        void sheet.y; void sheet.height; void sheet.position
        return sheet.background.mapToItem(null, 0, 0).y
    }

    function show(message) {
        text = message;
        placeBar();
        hideTimer.restart();
        bar.opacity = 1;
    }

    Timer { id: hideTimer; interval: host.duration; onTriggered: bar.opacity = 0 }

    // Where the host lies in the window, for the bar drawn in the popup layer;
    // taken when a message comes (the page may have moved since it was built).
    property point origin: Qt.point(0, 0)
    function placeBar() { origin = host.mapToItem(null, 0, 0) }
    onWidthChanged: placeBar()
    onHeightChanged: placeBar()

    Rectangle {
        id: bar
        objectName: "snackBar"
        parent: host.Overlay.overlay ? host.Overlay.overlay : host
        z: host.layerZ
        x: (parent === host ? 0 : host.origin.x) + (host.width - width) / 2
        readonly property real restingY: (parent === host ? 0 : host.origin.y) + host.height - height
        y: parent === host || !isFinite(host.sheetTop) ? restingY : Math.min(restingY, host.sheetTop + 12)
        width: Math.min(label.implicitWidth + 36, host.width)
        height: label.implicitHeight + 22
        radius: 12
        opacity: 0
        visible: opacity > 0 && host.visible
        color: host.barColor
        border.width: 1
        border.color: Theme.alpha("white", 0.14)
        Behavior on opacity { NumberAnimation { duration: 180 } }
        ThemeText {
            id: label
            objectName: "snackBarText"
            anchors.centerIn: parent
            width: Math.min(implicitWidth, host.width - 36)
            textStyle: Theme.bodyMedium
            text: host.text
            wrapMode: Text.Wrap
        }
    }
}
