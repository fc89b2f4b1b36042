import QtQuick
import Tamrik

// A group's 28-pixel round avatar: the downloaded picture once the app has it
// (already round, from the avatar provider), else the app's default picture,
// else (when that fails too) the letter on a violet diagonal gradient with a
// faint white ring. Pictures are decoded at 28 pixels times the screen's pixel
// ratio.
Item {
    id: avatar
    property string source     // "" until a downloaded picture has loaded
    property string defaultSource: "image://shipped-picture/ic_main_avatar.png"
    property string letter: "S"
    implicitWidth: 28
    implicitHeight: 28

    readonly property bool showsLetter: picture.status !== Image.Ready && standard.status !== Image.Ready

    Canvas {
        id: fallback
        anchors.fill: parent
        visible: avatar.showsLetter
        onPaint: {
            var ctx = getContext("2d");
            ctx.reset();
            var g = ctx.createLinearGradient(0, 0, width, height);
            g.addColorStop(0, Theme.accent);
            g.addColorStop(1, Theme.secondary);
            ctx.fillStyle = g;
            ctx.beginPath();
            ctx.arc(width / 2, height / 2, width / 2 - 0.5, 0, Math.PI * 2);
            ctx.fill();
            ctx.strokeStyle = Theme.alpha("white", 0.22);
            ctx.lineWidth = 1;
            ctx.stroke();
        }
    }
    Text {
        objectName: "avatarLetter"
        anchors.centerIn: parent
        visible: fallback.visible
        text: avatar.letter
        color: "white"
        font: Theme.font(Theme.labelSmall, 800, 11)
    }
    Image {
        id: standard
        objectName: "avatarDefault"
        anchors.fill: parent
        // Not loaded once the downloaded picture shows.
        source: picture.status === Image.Ready ? "" : avatar.defaultSource
        sourceSize.width: 28; sourceSize.height: 28
        visible: status === Image.Ready && !picture.visible
    }
    Image {
        id: picture
        objectName: "avatarPicture"
        anchors.fill: parent
        source: avatar.source
        sourceSize.width: 28; sourceSize.height: 28
        visible: status === Image.Ready
        asynchronous: false
        cache: true
    }
}
