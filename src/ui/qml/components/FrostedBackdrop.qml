import QtQuick
import Tamrik

// The frosted part of a glass surface: what lies behind it, blurred and cut to
// its rounded shape. It draws only where the scene graph runs shaders (OpenGL
// and the other hardware back ends); on the software renderer it draws nothing
// and the surface's own translucent fill stands alone.
//
//     Rectangle {                 // the surface, with its fill and border
//         FrostedBackdrop { anchors.fill: parent; behind: mapLayer; radius: 14; sigma: 10 }
//     }
//
// `behind` is the item drawn beneath the surface (never one of its ancestors).
Item {
    id: frost
    objectName: "frostedBackdrop"

    property Item behind: null
    property real radius: 0
    property real sigma: 10

    // False on the software renderer, or with nothing to blur.
    readonly property bool blurring: frost.GraphicsInfo.api !== GraphicsInfo.Software
                                     && frost.GraphicsInfo.api !== GraphicsInfo.Unknown
                                     && behind !== null && width > 0 && height > 0
    // Where this surface lies over `behind`, kept in step once per frame (the
    // surface moves with layouts, sheets and animations that bindings do not see).
    property rect area: Qt.rect(0, 0, 0, 0)

    function refreshArea() {
        if (!blurring) return
        var r = frost.mapToItem(behind, 0, 0, width, height)
        if (r.x !== area.x || r.y !== area.y || r.width !== area.width || r.height !== area.height)
            area = Qt.rect(r.x, r.y, r.width, r.height)
    }

    Connections {
        target: frost.blurring ? frost.Window.window : null
        function onAfterAnimating() { frost.refreshArea() }
    }
    onBlurringChanged: refreshArea()
    onWidthChanged: refreshArea()
    onHeightChanged: refreshArea()

    // The blur lives in a file of its own: its effects module (and the shader
    // compiler under it) is loaded the first time a surface blurs, so the
    // software renderer never loads it at all.
    Loader {
        anchors.fill: parent
        active: frost.blurring
        source: "FrostedBlur.qml"
        onLoaded: {
            item.behind = Qt.binding(function () { return frost.behind })
            item.area = Qt.binding(function () { return frost.area })
            item.radius = Qt.binding(function () { return frost.radius })
            item.sigma = Qt.binding(function () { return frost.sigma })
        }
    }
}
