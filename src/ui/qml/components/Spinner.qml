import QtQuick
import theme

// A small turning arc for a button that is busy.
Item {
    id: spinner
    property color color: Theme.textOnSurface
    property real lineWidth: 2
    implicitWidth: 18
    implicitHeight: 18

    Canvas {
        id: arc
        anchors.fill: parent
        onPaint: {
            var ctx = getContext("2d");
            ctx.reset();
            var r = Math.min(width, height) / 2 - spinner.lineWidth;
            ctx.lineWidth = spinner.lineWidth;
            ctx.strokeStyle = spinner.color;
            ctx.lineCap = "round";
            ctx.beginPath();
            ctx.arc(width / 2, height / 2, r, 0, Math.PI * 1.5);
            ctx.stroke();
        }
        RotationAnimator on rotation {
            from: 0; to: 360
            duration: 900
            loops: Animation.Infinite
            running: spinner.visible
        }
    }
}
