import QtQuick
import Tamrik

// Keeps the control the keyboard moved to in view: when the window's focus
// lands on an item inside `scope`, the nearest scrolling list around it (a
// Flickable or ListView between the item and `scope`, `scope` included) scrolls just enough to
// show it with a small margin. Place one in a page and set `scope` to the
// page's root:
//
//     FocusReveal { scope: page }
Item {
    id: reveal
    property Item scope: parent
    property real margin: 8
    visible: false

    function flickableAround(item) {
        for (let up = item.parent; up; up = up.parent) {
            if (up.contentY !== undefined && up.contentItem !== undefined && up.flickableDirection !== undefined)
                return up
            if (up === reveal.scope) break
        }
        return null
    }
    function isInside(item) {
        for (let up = item; up; up = up.parent) if (up === reveal.scope) return true
        return false
    }
    function show(item) {
        if (!item || !reveal.scope || !isInside(item)) return
        const list = flickableAround(item)
        if (!list || list.contentHeight <= list.height) return
        const box = item.mapToItem(list.contentItem, 0, 0, item.width, item.height)
        // contentY counts from originY (a list's first row need not start at 0).
        const top = box.y - margin
        const bottom = box.y + box.height + margin
        const shownTop = list.contentY
        const shownBottom = list.contentY + list.height
        const first = list.originY
        const last = list.originY + list.contentHeight - list.height
        if (top < shownTop) list.contentY = Math.max(first, top)
        else if (bottom > shownBottom) list.contentY = Math.min(last, bottom - list.height)
    }

    Connections {
        target: reveal.Window.window
        function onActiveFocusItemChanged() { reveal.show(reveal.Window.window.activeFocusItem) }
    }
}
