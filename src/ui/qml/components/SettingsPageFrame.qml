import QtQuick
import QtQuick.Controls
import Tamrik

// The frame every settings page follows. While the controller starts
// (`status` "loading") it shows LoadingScaffold; when start-up failed
// ("failed") only the page's error text, centred; otherwise the page's
// content, in a scrolling list under a title bar with a back arrow, over the
// animated background. The hub has neither bar nor animation: a fixed dark
// gradient instead. Esc goes back, but only from the page on screen and not
// while one of its dialogs is open (set `escapeEnabled`). Tab goes from the
// back arrow through the content in reading order, scrolling the control
// reached into view. A change the store refused shows its notice at the top
// of the page on screen, each time.
Item {
    id: frame
    property string title
    property string status: "ready"
    property string errorText
    property bool titleBar: true
    property bool animatedBackground: true
    property bool animate: Theme.animationsEnabled
    // False for a page that lays out its own list to fill the area.
    property bool scrolls: true
    property bool escapeEnabled: true
    default property alias content: body.data

    signal backRequested()

    readonly property bool showsContent: status !== "loading" && status !== "failed"

    Rectangle {
        anchors.fill: parent
        visible: !frame.animatedBackground
        gradient: Gradient {
            GradientStop { position: 0.0; color: Theme.surface }
            GradientStop { position: 1.0; color: Theme.pageBackground }
        }
    }

    AnimatedBackground {
        anchors.fill: parent
        visible: frame.animatedBackground
        animate: frame.animate && frame.visible
    }

    LoadingScaffold {
        objectName: frame.objectName ? frame.objectName + "Loading" : ""
        anchors.fill: parent
        visible: frame.status === "loading"
    }

    Text {
        objectName: frame.objectName ? frame.objectName + "Error" : ""
        anchors.centerIn: parent
        width: Math.min(implicitWidth, parent.width - 48)
        visible: frame.status === "failed"
        text: frame.errorText
        color: Theme.textOnSurface
        font: Theme.bodyLarge.font
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
    }

    Item {
        id: bar
        visible: frame.titleBar && frame.showsContent
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 14
        height: frame.titleBar ? Math.max(56, titleText.implicitHeight + 20) : 0

        AbstractButton {
            id: back
            objectName: frame.objectName ? frame.objectName + "Back" : ""
            anchors.left: parent.left
            anchors.verticalCenter: parent.verticalCenter
            width: 40
            height: 40
            hoverEnabled: true
            focusPolicy: Qt.StrongFocus
            Keys.onReturnPressed: back.clicked()
            Keys.onEnterPressed: back.clicked()
            Accessible.name: frame.title
            onClicked: frame.backRequested()
            FocusRing { controlRadius: 12 }
            background: Rectangle {
                radius: 12
                color: Theme.alpha("white", back.pressed ? 0.14 : back.hovered ? 0.09 : 0.0)
            }
            contentItem: Item {
                SettingsIcon { anchors.centerIn: parent; name: "arrow_back" }
            }
        }
        Text {
            id: titleText
            objectName: frame.objectName ? frame.objectName + "Title" : ""
            anchors.left: back.right
            anchors.leftMargin: 10
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            text: frame.title
            color: Theme.textOnSurface
            font: Theme.font(Theme.titleLarge, 700)
            elide: Text.ElideRight
        }
    }

    Flickable {
        id: list
        objectName: frame.objectName ? frame.objectName + "List" : ""
        visible: frame.showsContent
        anchors.top: bar.visible ? bar.bottom : parent.top
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.topMargin: bar.visible ? 4 : 20
        contentWidth: width
        contentHeight: frame.scrolls ? body.height + 32 : height
        interactive: frame.scrolls && contentHeight > height
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar { policy: list.interactive ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff }

        Item {
            id: body
            x: Math.max(20, (list.width - width) / 2)
            width: Math.min(list.width - 40, 880)
            height: frame.scrolls ? childrenRect.height : list.height - 16
        }
    }

    FocusReveal { scope: frame }

    NoticeSlot {
        id: refusalSlot
        languageCode: L10n.languageCode
    }
    Connections {
        target: Services.profile
        enabled: frame.visible && frame.showsContent
        ignoreUnknownSignals: true
        function onWriteRefused() { refusalSlot.showWriteRefused() }
    }
    TopNotice {
        objectName: frame.objectName ? frame.objectName + "Notice" : "settingsNotice"
        slot: refusalSlot
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 8
        z: 10
    }

    Shortcut {
        sequence: "Esc"
        enabled: frame.visible && frame.titleBar && frame.escapeEnabled
        onActivated: frame.backRequested()
    }
}
