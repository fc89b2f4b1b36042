import QtQuick
import QtQuick.Controls
import Tamrik

// The frame both sign-in pages share: the near-black page with a soft violet
// glow, and a centred scrolling column with the logo header over a card at most
// 400 wide that holds the form. A control reached with Tab scrolls into view.
Item {
    id: frame
    default property alias form: formSlot.data

    Rectangle {
        anchors.fill: parent
        color: Theme.sitePageBackground
    }
    Canvas {
        id: glow
        anchors.fill: parent
        onWidthChanged: requestPaint()
        onHeightChanged: requestPaint()
        onPaint: {
            var ctx = getContext("2d");
            ctx.reset();
            var cx = width / 2, cy = height * 0.38, r = Math.max(width, height) * 0.55;
            var g = ctx.createRadialGradient(cx, cy, 0, cx, cy, r);
            g.addColorStop(0, Theme.alpha(Theme.accent, 0.20));
            g.addColorStop(0.5, Theme.alpha(Theme.accent, 0.06));
            g.addColorStop(1, Theme.alpha(Theme.accent, 0.0));
            ctx.fillStyle = g;
            ctx.fillRect(0, 0, width, height);
        }
    }

    FocusReveal { scope: frame }

    Flickable {
        id: scroller
        objectName: "siteScroller"
        anchors.fill: parent
        contentWidth: width
        contentHeight: column.height + 48
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollIndicator.vertical: ScrollIndicator {}

        Column {
            id: column
            width: Math.min(400, scroller.width - 32)
            x: (scroller.width - width) / 2
            y: Math.max(24, (scroller.height - height) / 2)
            spacing: 24

            SiteLogoHeader { anchors.horizontalCenter: parent.horizontalCenter }

            Rectangle {
                objectName: "siteCard"
                width: parent.width
                height: formSlot.height + 64
                radius: 24
                color: Theme.alpha("white", 0.03)
                border.width: 1
                border.color: Theme.alpha("white", 0.08)
                Item {
                    id: formSlot
                    x: 32
                    y: 32
                    width: parent.width - 64
                    height: childrenRect.height
                }
            }
        }
    }
}
