import QtQuick
import Tamrik

// The application view: the router's root stack (the shell, or a top-level page
// with the shell underneath), the start-up banner when start-up had errors, and
// the forced-update dialog, offered once after the first frame. The first frame
// also lets the start-up refresh bring back the servers a restart has emptied.
// The banner and the dialog are named by address, so that neither (nor the
// controls library they are made of) is compiled unless it is shown.
Item {
    id: app
    objectName: "tamrikApp"

    property bool appBuilt: false

    function onFirstFrame() {
        if (app.appBuilt) return
        app.appBuilt = true
        if (Services.bootstrap.takeForcedUpdateDialog()) updateDialog.active = true
        startupRefresh.firstFrameShown()
    }

    StartupRefreshHook {
        id: startupRefresh
        controller: Services.profile
    }

    // The pages end where the banner's strip begins: it never covers them.
    RouterStackView {
        id: rootStack
        objectName: "rootStack"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: banner.top
        branch: -1
    }

    Loader {
        id: banner
        objectName: "startupBannerStrip"
        active: Services.bootstrap.startupHadErrors
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: item ? (item as Item).implicitHeight : 0
        source: "StartupBanner.qml"
    }

    Loader {
        id: updateDialog
        objectName: "forcedUpdateDialogLoader"
        active: false
        source: "qrc:/qt/qml/Tamrik/components/ForcedUpdateDialog.qml"
        onLoaded: {
            const dialog = item as ForcedUpdateDialog
            dialog.placeOverWindow()
            dialog.titleText = Services.bootstrap.updateTitle
            dialog.messageText = Services.bootstrap.updateMessage
            dialog.laterLabel = Services.bootstrap.updateLaterLabel
            dialog.updateLabel = Services.bootstrap.updateButtonLabel
            dialog.required = Services.bootstrap.updateRequired
            dialog.updateRequested.connect(function() { Services.bootstrap.openStore() })
            item.open()
        }
    }

    // After the first frame; the timer covers a window that draws no frame
    // (minimised, or a platform without rendering).
    Connections {
        target: app.Window.window
        function onFrameSwapped() { app.onFirstFrame() }
    }
    Timer {
        interval: 1000
        running: !app.appBuilt
        onTriggered: app.onFirstFrame()
    }
}
