import QtQuick
import QtQuick.Controls
import theme
import "app"

// The top-level view: a plain progress screen while start-up runs, then the
// application view. Closing, hiding and quitting are handled in C++ (the tray
// controller watches this window).
ApplicationWindow {
    id: window
    objectName: "mainWindow"
    width: 1180
    height: 760
    minimumWidth: 900
    minimumHeight: 600
    visible: true
    title: "tamrik"
    color: Theme.pageBackground
    // Tooltips (and the other built-in controls that read the palette) in the
    // dark look.
    palette.toolTipBase: Theme.surface
    palette.toolTipText: Theme.textOnSurface

    Loader {
        id: content
        objectName: "rootContent"
        anchors.fill: parent
        sourceComponent: bootstrap.done ? appView : progressView
    }

    Component {
        id: progressView
        BootstrapProgress {}
    }

    Component {
        id: appView
        TamrikApp {}
    }
}
