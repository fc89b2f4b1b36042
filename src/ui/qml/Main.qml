import QtQuick
import QtQuick.Controls
import theme
import Tamrik.Native 1.0

// The top-level view: a plain progress screen while start-up runs, then the
// application view. Closing, hiding and quitting are handled in C++ (the tray
// controller watches this window).
ApplicationWindow {
    id: root
    objectName: "mainWindow"
    // Within the free area of its screen at any scale, centred there; the
    // sizes are the fitter's, which follows the screen the window is on.
    x: fit.initialGeometry.x
    y: fit.initialGeometry.y
    width: fit.initialGeometry.width
    height: fit.initialGeometry.height
    minimumWidth: fit.minimumSize.width
    minimumHeight: fit.minimumSize.height
    visible: true
    title: "tamrik"
    color: Theme.pageBackground
    // Tooltips (and the other built-in controls that read the palette) in the
    // dark look.
    palette.toolTipBase: Theme.surface
    palette.toolTipText: Theme.textOnSurface

    WindowFitter {
        id: fit
        objectName: "windowFitter"
        window: root
    }

    // By address, so that the application view (and every type it names) is
    // compiled when start-up is done, not before the progress screen's first
    // frame.
    Loader {
        id: content
        objectName: "rootContent"
        anchors.fill: parent
        source: bootstrap.done ? "app/TamrikApp.qml" : "app/BootstrapProgress.qml"
    }
}
