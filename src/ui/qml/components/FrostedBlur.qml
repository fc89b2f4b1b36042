import QtQuick
import Qt5Compat.GraphicalEffects
import Tamrik

// FrostedBackdrop's blur: the part of `behind` under `area`, blurred and cut to
// a rounded rectangle of `radius`. Loaded only where the renderer runs shaders.
Item {
    id: blur
    property Item behind: null
    property rect area: Qt.rect(0, 0, 0, 0)
    property real radius: 0
    property real sigma: 10

    ShaderEffectSource {
        id: capture
        anchors.fill: parent
        visible: false
        sourceItem: blur.behind
        sourceRect: blur.area
        live: true
    }
    FastBlur {
        id: blurred
        anchors.fill: parent
        visible: false
        source: capture
        radius: blur.sigma * 3
        transparentBorder: false
    }
    Rectangle {
        id: shape
        anchors.fill: parent
        visible: false
        radius: blur.radius
        layer.enabled: true
    }
    OpacityMask {
        objectName: "frostedBlur"
        anchors.fill: parent
        source: blurred
        maskSource: shape
    }
}
