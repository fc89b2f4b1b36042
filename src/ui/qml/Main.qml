import QtQuick
import Tamrik

// The top-level view: a plain progress screen while start-up runs, then the
// application view. Closing, hiding and quitting are handled in C++ (the tray
// controller watches this window). A plain window: the controls library (and
// its style) is loaded with the application view, not before the first frame;
// the controls' popups and tool tips find this window's overlay all the same.
Window {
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

    // The content in a focus scope of its own, beside the popups' layer: a
    // popup that had the keyboard's focus hands it back to the window's root
    // when it closes, and from there it returns to where it was in the content
    // (the control that opened the popup), as in an application window.
    FocusScope {
        id: contentScope
        // The window's own size, which holds from its creation; its content
        // item takes it only once the window system has shown the window.
        width: root.width
        height: root.height
        focus: true

        // By address, so that the application view (and every type it names)
        // is compiled when start-up is done, not before the progress screen's
        // first frame.
        Loader {
            id: content
            objectName: "rootContent"
            anchors.fill: parent
            source: Services.bootstrap.done ? "app/TamrikApp.qml" : "app/BootstrapProgress.qml"
        }
    }
    onActiveFocusItemChanged: if (activeFocusItem === contentItem) contentScope.forceActiveFocus()
}
