// The notice slot of a page: the current notice of a NoticeSlot as a banner at
// the top right, cross-fading to the next one. Place it at the top of the page
// with the width it may use:
//
//     import "../components"
//     TopNotice { slot: viewModel.noticeSlot; anchors { top: parent.top; right: parent.right } width: 420 }
import QtQuick
import Tamrik

Item {
    id: root
    objectName: "topNotice"

    // The page's NoticeSlot.
    property NoticeSlot slot: null
    // The width the banner may grow to (clamped to 180..720 by the slot).
    property real availableWidth: width
    // The item drawn beneath the notice, blurred under its pill.
    property Item backdrop: null

    // The banner currently entering or shown (tests look at it).
    property Item currentBanner: null
    readonly property int switchMs: 220

    implicitHeight: 58
    clip: false

    function syncBanner() {
        var key = slot ? slot.bannerKey : "empty"
        // The banner is one of bannerComponent's below (its key, its leave()).
        if (currentBanner && currentBanner.key === key)  // qmllint disable type
            return
        if (currentBanner) {
            currentBanner.objectName = "topNoticeLeaving"
            currentBanner.leave()
            currentBanner = null
        }
        if (!slot || !slot.hasNotice)
            return
        currentBanner = bannerComponent.createObject(root, {
            key: key,
            title: slot.title,
            message: slot.message,
            severity: slot.severity
        })
    }

    Connections {
        target: root.slot
        function onNoticeChanged() { root.syncBanner() }
    }
    onSlotChanged: syncBanner()
    Component.onCompleted: syncBanner()

    Component {
        id: bannerComponent

        Item {
            id: banner
            objectName: "topNoticeBanner"
            property string key
            property string title
            property string message
            property string severity
            // The opening animation (540 ms) and the switcher's value (220 ms).
            property real k   // 0 until its animation runs
            property real s: 0
            property bool leaving: false
            readonly property real v: !root.slot ? s
                                      : leaving ? root.slot.easeInCubic(root.slot.easeInCubic(s))
                                                : root.slot.easeOutCubic(root.slot.easeOutCubic(s))
            readonly property var g: root.slot ? root.slot.bannerGeometry(k, root.availableWidth)
                                               : ({ width: 34, height: 34, radius: 17, dy: -10, opacity: 0, textOpacity: 0 })
            readonly property color accent: severity === "warning" ? Theme.warningAccent : Theme.errorAccent

            anchors.right: parent ? parent.right : undefined
            y: g.dy - (1 - v) * 0.18 * g.height
            width: g.width
            height: g.height
            opacity: g.opacity * v

            function leave() {
                leaving = true
                enter.stop()
                exit.start()
            }

            NumberAnimation on k { from: 0; to: 1; duration: 540; running: true }
            NumberAnimation { id: enter; target: banner; property: "s"; from: 0; to: 1; duration: root.switchMs; running: true }
            SequentialAnimation {
                id: exit
                NumberAnimation { target: banner; property: "s"; to: 0; duration: root.switchMs }
                ScriptAction { script: banner.destroy() }
            }

            // Unfolds from the right edge towards the left.
            Item {
                id: unfold
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                width: parent.width * (0.18 + 0.82 * banner.v) + 8
                anchors.rightMargin: -4
                clip: true

                // Soft glow of the accent around the pill.
                Repeater {
                    model: 3
                    Rectangle {
                        anchors.fill: pill
                        anchors.margins: -(index + 1) * 1.5
                        radius: pill.radius + (index + 1) * 1.5
                        color: "transparent"
                        border.width: 1.5
                        border.color: Theme.alpha(banner.accent, 0.24 / (index + 1.5))
                    }
                }

                Rectangle {
                    id: pill
                    objectName: "topNoticePill"
                    anchors.right: parent.right
                    anchors.rightMargin: 4
                    width: banner.width
                    height: banner.height
                    radius: banner.g.radius
                    // Frosted surface (blur sigma 9) where the renderer can; the
                    // software renderer has no live blur, so a dense translucent
                    // fill stands in for it there.
                    color: Theme.alpha(Theme.surface, pillFrost.blurring ? 0.58 : 0.90)

                    FrostedBackdrop {
                        id: pillFrost
                        anchors.fill: parent
                        behind: root.backdrop
                        radius: pill.radius
                        sigma: 9
                    }
                    border.width: 1
                    border.color: Theme.alpha(banner.accent, 0.72)

                    Row {
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        anchors.leftMargin: 6
                        anchors.rightMargin: 12
                        spacing: 10
                        opacity: banner.g.textOpacity

                        Rectangle {
                            id: iconCircle
                            objectName: "topNoticeIcon"
                            width: 22
                            height: 22
                            radius: 11
                            anchors.verticalCenter: parent.verticalCenter
                            color: Theme.alpha(banner.accent, 0.16)
                            property string kind: banner.severity === "warning" ? "warning" : "error"

                            Canvas {
                                anchors.centerIn: parent
                                width: 14
                                height: 14
                                property color ink: banner.accent
                                property string kind: iconCircle.kind
                                onInkChanged: requestPaint()
                                onKindChanged: requestPaint()
                                onPaint: {
                                    var c = getContext("2d")
                                    c.reset()
                                    c.strokeStyle = ink
                                    c.fillStyle = ink
                                    c.lineWidth = 1.6
                                    c.lineJoin = "round"
                                    c.lineCap = "round"
                                    if (kind === "warning") {
                                        c.beginPath()
                                        c.moveTo(7, 1.6)
                                        c.lineTo(13, 12.4)
                                        c.lineTo(1, 12.4)
                                        c.closePath()
                                        c.stroke()
                                        c.beginPath(); c.moveTo(7, 5.4); c.lineTo(7, 8.4); c.stroke()
                                        c.beginPath(); c.arc(7, 10.4, 0.9, 0, 2 * Math.PI); c.fill()
                                    } else {
                                        c.beginPath(); c.arc(7, 7, 5.9, 0, 2 * Math.PI); c.stroke()
                                        c.beginPath(); c.moveTo(7, 3.9); c.lineTo(7, 7.6); c.stroke()
                                        c.beginPath(); c.arc(7, 9.9, 0.9, 0, 2 * Math.PI); c.fill()
                                    }
                                }
                            }
                        }

                        Column {
                            width: parent.width - iconCircle.width - parent.spacing
                            anchors.verticalCenter: parent.verticalCenter
                            spacing: 1

                            ThemeText {
                                objectName: "topNoticeTitle"
                                width: parent.width
                                text: banner.title
                                color: banner.accent
                                textStyle: Theme.labelLarge
                                weight: 700
                                elide: Text.ElideRight
                                maximumLineCount: 1
                            }
                            ThemeText {
                                objectName: "topNoticeMessage"
                                width: parent.width
                                text: banner.message
                                color: Theme.alpha("white", 0.94)
                                textStyle: Theme.bodySmall
                                weight: 600
                                wrapMode: Text.Wrap
                                elide: Text.ElideRight
                                maximumLineCount: 2
                            }
                        }
                    }
                }
            }
        }
    }
}
