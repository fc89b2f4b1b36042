import QtQuick
import Tamrik

// A rounded box filled with a diagonal gradient (top left to bottom right) and a
// thin outline; Rectangle's own gradients run only along one axis.
Canvas {
    id: box
    property real radius: 10
    property color fromColor: "transparent"
    property color toColor: "transparent"
    property color borderColor: "transparent"
    property real borderWidth: 1

    onWidthChanged: requestPaint()
    onHeightChanged: requestPaint()
    onFromColorChanged: requestPaint()
    onToColorChanged: requestPaint()

    onPaint: {
        var ctx = getContext("2d");
        ctx.reset();
        var inset = borderWidth / 2;
        var w = width - borderWidth, h = height - borderWidth;
        if (w <= 0 || h <= 0) return;
        var r = Math.min(radius, w / 2, h / 2);
        ctx.beginPath();
        ctx.moveTo(inset + r, inset);
        ctx.arcTo(inset + w, inset, inset + w, inset + h, r);
        ctx.arcTo(inset + w, inset + h, inset, inset + h, r);
        ctx.arcTo(inset, inset + h, inset, inset, r);
        ctx.arcTo(inset, inset, inset + w, inset, r);
        ctx.closePath();
        var g = ctx.createLinearGradient(0, 0, width, height);
        g.addColorStop(0, fromColor);
        g.addColorStop(1, toColor);
        ctx.fillStyle = g;
        ctx.fill();
        if (borderWidth > 0) {
            ctx.lineWidth = borderWidth;
            ctx.strokeStyle = borderColor;
            ctx.stroke();
        }
    }
}
