import QtQuick
import Tamrik

// The page's snack bar: one message at a time at the bottom, a newer one
// replaces it. The bar is drawn in the window's popup layer, above everything
// open there, so a message about a sheet (a failed import, an empty clipboard)
// is read above that sheet, over its dimmed backdrop, while the sheet stays open.
// The bar is made with the first message (SnackBar.qml): the popup layer
// belongs to the controls library, which a page's first frame need not load.
Item {
    id: host
    objectName: "snackBarHost"
    property string text
    property int duration: 4000
    readonly property bool showing: barLoader.item ? (barLoader.item as Item).opacity > 0 : false
    // Above the sheets and dialogs of the popup layer (they stack by z).
    readonly property real layerZ: 1000
    // The bar's fill; a page showing failures sets its red.
    property color barColor: Theme.alpha(Theme.surface, 0.96)
    // A bottom sheet of the page. While it is open the bar is read just above
    // the sheet's top edge, clear of the sheet and of its buttons.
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
        if (!barLoader.item) barLoader.setSource("SnackBar.qml", { host: host });
        placeBar();
        hideTimer.restart();
        barLoader.item.opacity = 1;
    }

    Timer { id: hideTimer; interval: host.duration; onTriggered: if (barLoader.item) barLoader.item.opacity = 0 }

    // Where the host lies in the window, for the bar drawn in the popup layer;
    // taken when a message comes (the page may have moved since it was built).
    property point origin: Qt.point(0, 0)
    function placeBar() { origin = host.mapToItem(null, 0, 0) }
    onWidthChanged: placeBar()
    onHeightChanged: placeBar()

    Loader { id: barLoader }
}
