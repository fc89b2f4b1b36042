// The subscription card at the top of the home page: time left, traffic spent
// and left, plan period and expiry date, and a bar of what is left. Its two
// buttons only ask; the page runs the import sheet and the refresh.
//
//     import "../components"
//     SubscriptionStatusCard {
//         source: profile                 // subscriptionUsedBytes/TotalBytes/ExpiryAtMs/PeriodDays, languageCode
//         refreshing: homeVm.isRefreshing
//         onImportRequested: homeVm.openImportSheet()
//         onRefreshRequested: homeVm.refreshSubscription()
//     }
import QtQuick
import Tamrik

Item {
    id: root
    objectName: "subscriptionCard"

    // An object carrying the subscription state (the controller adapter), or none
    // for the empty state. The values can also be bound one by one on `model`.
    property var source: null
    property bool refreshing: false
    property string languageCode: source && source.languageCode !== undefined ? source.languageCode : "en"

    signal importRequested()
    signal refreshRequested()

    readonly property SubscriptionCardModel model: SubscriptionCardModel {
        usedBytes: root.source ? root.source.subscriptionUsedBytes : 0
        totalBytes: root.source ? root.source.subscriptionTotalBytes : undefined
        expiryAtMs: root.source ? root.source.subscriptionExpiryAtMs : undefined
        periodDays: root.source ? root.source.subscriptionPeriodDays : undefined
        languageCode: root.languageCode
        refreshing: root.refreshing
        onImportRequested: root.importRequested()
        onRefreshRequested: root.refreshRequested()
    }

    // The item drawn beneath the card, blurred under it.
    property Item backdrop: null

    implicitWidth: 360
    implicitHeight: content.implicitHeight + 16

    // The frosted plate: what lies behind blurred where the renderer can, a
    // translucent fill, faint border and a sheen from the top.
    FrostedBackdrop {
        id: frost
        anchors.fill: parent
        behind: root.backdrop
        radius: 14
        sigma: 10
    }
    Rectangle {
        id: plate
        anchors.fill: parent
        radius: 14
        color: Theme.alpha(Theme.surface, frost.blurring ? 0.52 : 0.82)
        border.width: 1
        border.color: Theme.alpha("white", 0.12)
        Rectangle {
            anchors.fill: parent
            anchors.margins: 1
            radius: parent.radius - 1
            gradient: Gradient {
                GradientStop { position: 0.0; color: Theme.alpha("white", 0.07) }
                GradientStop { position: 0.6; color: Theme.alpha("white", 0.0) }
            }
        }
    }

    Column {
        id: content
        anchors.fill: parent
        anchors.leftMargin: 11
        anchors.rightMargin: 11
        anchors.topMargin: 8
        anchors.bottomMargin: 8

        Item {
            id: header
            width: parent.width
            height: 26

            ThemeText {
                objectName: "subscriptionTitle"
                anchors.left: parent.left
                anchors.verticalCenter: parent.verticalCenter
                anchors.right: buttons.left
                anchors.rightMargin: 6
                text: root.model.title
                color: Theme.alpha("white", 0.62)
                textStyle: Theme.labelSmall
                weight: 700
                elide: Text.ElideRight
            }

            Row {
                id: buttons
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                spacing: 0

                CardIconButton {
                    objectName: "subscriptionImportButton"
                    glyph: "download"
                    tip: root.model.importTooltip
                    onClicked: root.model.requestImport()
                }
                Item { width: 2; height: 1 }
                Item {
                    width: 26
                    height: 26
                    CardIconButton {
                        id: refreshButton
                        objectName: "subscriptionRefreshButton"
                        anchors.fill: parent
                        visible: !root.model.refreshing
                        enabled: !root.model.refreshing
                        glyph: "refresh"
                        tip: root.model.refreshTooltip
                        onClicked: root.model.requestRefresh()
                        // The spinner takes its place while the refresh runs; a
                        // focus it had then comes back to it afterwards, unless
                        // it went to another control meanwhile.
                        property bool focusToReturn: false
                        onActiveFocusChanged: if (!activeFocus && !enabled) focusToReturn = true
                        onEnabledChanged: if (enabled && focusToReturn) {
                            focusToReturn = false
                            Qt.callLater(function () {  // qmllint disable type
                                const now = refreshButton.Window.activeFocusItem
                                if (refreshButton.visible && (!now || now.activeFocusOnTab !== true))
                                    refreshButton.forceActiveFocus(Qt.TabFocusReason)
                            })
                        }
                    }
                    // 14 × 14 spinner: a three-quarter ring turning once a second.
                    Item {
                        objectName: "subscriptionRefreshSpinner"
                        anchors.centerIn: parent
                        width: 14
                        height: 14
                        visible: root.model.refreshing
                        Canvas {
                            id: spinnerRing
                            anchors.fill: parent
                            onPaint: {
                                var c = getContext("2d")
                                c.reset()
                                c.strokeStyle = Theme.alpha("white", 0.9)
                                c.lineWidth = 1.8
                                c.lineCap = "round"
                                c.beginPath()
                                c.arc(7, 7, 5.6, 0, Math.PI * 1.5)
                                c.stroke()
                            }
                        }
                        RotationAnimator on rotation {
                            from: 0; to: 360; duration: 1000
                            loops: Animation.Infinite
                            running: root.model.refreshing
                        }
                    }
                }
                Item { width: 4; height: 1 }
                ThemeText {
                    objectName: "subscriptionRemaining"
                    anchors.verticalCenter: parent.verticalCenter
                    text: root.model.remainingText
                    color: "white"
                    textStyle: Theme.labelMedium
                    weight: 700
                }
            }
        }

        ThemeText {
            objectName: "subscriptionUsage"
            width: parent.width
            text: root.model.usageText
            color: Theme.alpha("white", 0.78)
            textStyle: Theme.bodySmall
            weight: 400
            size: 11
            elide: Text.ElideRight
            maximumLineCount: 1
        }

        Item { width: 1; height: details.visible ? 2 : 0 }
        ThemeText {
            id: details
            objectName: "subscriptionDetails"
            width: parent.width
            visible: text.length > 0
            text: root.model.detailsText
            color: Theme.alpha("white", 0.66)
            textStyle: Theme.bodySmall
            weight: 400
            size: 10.5
            elide: Text.ElideRight
            maximumLineCount: 1
        }

        Item { width: 1; height: 6 }
        Rectangle {
            id: bar
            objectName: "subscriptionBar"
            width: parent.width
            height: 6
            radius: 3
            color: "transparent"
            border.width: 0.7
            border.color: Theme.alpha("white", 0.22)
            readonly property real progress: root.model.progress

            Rectangle {
                objectName: "subscriptionBarFill"
                anchors.left: parent.left
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                width: parent.width * Math.max(0, Math.min(1, bar.progress))
                radius: 3
                visible: width > 0
                gradient: Gradient {
                    orientation: Gradient.Horizontal
                    GradientStop { position: 0.0; color: Theme.usageBarStart }
                    GradientStop { position: 0.5; color: Theme.usageBarMiddle }
                    GradientStop { position: 1.0; color: Theme.accent }
                }
            }
        }
    }

    // A 26 × 26 round icon button with a tooltip. Tab reaches it and so does a
    // press (the ring shows for the first only); Space presses it as a button
    // does, down and up, and Return clicks it. Drawn by the card itself, with
    // the tooltip (CardTip.qml) made on the first hover, so that the page's
    // first frame needs nothing of the controls library.
    component CardIconButton: FocusItem {
        id: button
        property string glyph
        property string tip
        readonly property bool hovered: tap.containsMouse
        readonly property bool pressed: tap.pressed || spacePressed
        property bool spacePressed: false
        signal clicked()
        implicitWidth: 26
        implicitHeight: 26
        Keys.onReturnPressed: button.clicked()
        Keys.onEnterPressed: button.clicked()
        Keys.onPressed: function (event) {
            if (event.key !== Qt.Key_Space) return
            event.accepted = true
            if (!event.isAutoRepeat) button.spacePressed = true
        }
        Keys.onReleased: function (event) {
            if (event.key !== Qt.Key_Space) return
            event.accepted = true
            if (event.isAutoRepeat || !button.spacePressed) return
            button.spacePressed = false
            button.clicked()
        }
        onActiveFocusChanged: if (!activeFocus) spacePressed = false
        onEnabledChanged: if (!enabled) spacePressed = false
        Accessible.role: Accessible.Button
        Accessible.name: tip
        Accessible.onPressAction: button.clicked()
        onHoveredChanged: if (hovered && tip.length > 0) tipLoader.active = true
        Loader {
            id: tipLoader
            anchors.fill: parent
            active: false
            source: "CardTip.qml"
            onLoaded: item.button = button
        }
        Rectangle {
            anchors.fill: parent
            radius: 13
            color: button.pressed ? Theme.alpha("white", 0.16) : button.hovered ? Theme.alpha("white", 0.09) : "transparent"
        }
        MouseArea {
            id: tap
            anchors.fill: parent
            hoverEnabled: true
            onPressed: button.forceActiveFocus(Qt.MouseFocusReason)
            onClicked: button.clicked()
        }
        FocusRing { controlRadius: 13 }
        Item {
            anchors.fill: parent
            Canvas {
                anchors.centerIn: parent
                width: 16
                height: 16
                property string kind: button.glyph
                property color ink: Theme.alpha("white", button.enabled ? 0.92 : 0.4)
                onKindChanged: requestPaint()
                onInkChanged: requestPaint()
                onPaint: {
                    var c = getContext("2d")
                    c.reset()
                    c.strokeStyle = ink
                    c.lineWidth = 1.6
                    c.lineCap = "round"
                    c.lineJoin = "round"
                    if (kind === "download") {
                        c.beginPath(); c.moveTo(8, 2.5); c.lineTo(8, 10); c.stroke()
                        c.beginPath(); c.moveTo(4.8, 7); c.lineTo(8, 10.2); c.lineTo(11.2, 7); c.stroke()
                        c.beginPath(); c.moveTo(3, 13.2); c.lineTo(13, 13.2); c.stroke()
                    } else {
                        c.beginPath(); c.arc(8, 8, 5.2, -Math.PI * 0.35, Math.PI * 1.45); c.stroke()
                        c.beginPath(); c.moveTo(13.6, 2.6); c.lineTo(12.4, 5.6); c.lineTo(9.4, 4.6); c.stroke()
                    }
                }
            }
        }
    }
}
