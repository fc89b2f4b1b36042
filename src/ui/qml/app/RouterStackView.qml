import QtQuick
import Tamrik

// A navigation stack that follows the router: the root stack (branch -1) or one
// branch of the shell. It starts from the router's stack as it stands when it is
// built and then applies the router's operations; it never decides anything.
//
// The stack is its own, not the controls library's: the first screen is then
// drawn without that library, which is loaded with the first page that needs
// it. It moves its pages as the library's stack did in the style the app uses:
// a page pushed slides in from the right edge while the one under it slides out
// to the left, a pop slides the other way, 400 ms eased out; pointer input to
// the pages waits while they move. Each page fills the stack; the top one has
// the focus within it and the pages under it are hidden. A page that is popped,
// or covered by a new one, hears `deactivating()` when it starts to leave, if it
// declares that signal. The control that had the keyboard's focus when a page
// was pushed gets it back when that page is popped (Esc or back), with its
// focus ring when it had the focus from the keyboard.
FocusScope {
    id: stack

    property int branch: -1

    readonly property int depth: pages.length
    readonly property Item currentItem: pages.length > 0 ? pages[pages.length - 1] : null
    readonly property bool busy: slide.running

    // The pages, bottom first.
    property var pages: []
    // Per page, the control that had the focus when it was pushed, and whether
    // that focus came from the keyboard.
    property var openers: []
    // The page sliding out of view, and whether it is removed once out.
    property Item leaving: null
    property bool leavingRemoved: false

    function pageFor(entry) {
        return { url: Services.routePages.pageUrl(entry.name), props: Services.routePages.pageProperties(entry) }
    }
    function pushEntry(entry, animated) {
        const page = pageFor(entry)
        push(page.url, page.props, animated)
    }
    function resetTo(entries) {
        clear()
        for (let i = 0; i < entries.length; ++i) pushEntry(entries[i], false)
    }
    function popTo(depth) {
        if (depth <= 0) clear()
        else if (stack.depth > depth) pop(depth)
    }

    function get(index) { return index >= 0 && index < pages.length ? pages[index] : null }

    function makePage(url, props) {
        const component = Qt.createComponent(url)
        if (component.status !== Component.Ready) {
            console.warn(component.errorString())
            return null
        }
        const page = component.createObject(stack, props)
        if (!page) return null
        page.width = Qt.binding(function () { return stack.width })
        page.height = Qt.binding(function () { return stack.height })
        return page
    }
    function removePage(page) {
        page.visible = false
        page.parent = null
        page.destroy()
    }
    function deactivate(page) {
        if (page && typeof page.deactivating === "function") page.deactivating()
    }
    function focusTop() {
        const top = stack.currentItem
        if (top) {
            top.visible = true
            top.focus = true
        }
    }

    function push(url, props, animated) {
        settle()
        const window = stack.Window.window
        const opener = window ? window.activeFocusItem : null
        const page = makePage(url, props)
        if (!page) return
        const under = stack.currentItem
        const next = pages.slice()
        next.push(page)
        pages = next
        const known = openers.slice(0, next.length - 1)
        // A control's or a FocusItem's visualFocus: the opener is an item of any kind.
        known.push({ item: opener, keyboard: !!opener && opener.visualFocus === true })  // qmllint disable type
        openers = known
        focusTop()
        if (under) {
            deactivate(under)
            move(page, under, 1, false, animated)
        }
    }
    // Back to the first `depth` pages: the top one slides out, those between
    // it and the new top go at once.
    function pop(depth) {
        settle()
        const top = stack.currentItem
        const next = pages.slice(0, depth)
        const between = pages.slice(depth, pages.length - 1)
        const back = openers.length > depth ? openers[depth] : null
        pages = next
        openers = openers.slice(0, depth)
        for (let i = 0; i < between.length; ++i) removePage(between[i])
        focusTop()
        deactivate(top)
        move(stack.currentItem, top, -1, true, true)
        giveFocusBack(back)
    }
    // To the control that opened the page just left, when it is still there.
    function giveFocusBack(back) {
        const opener = back ? back.item : null
        if (!opener || !opener.visible || !opener.enabled) return
        opener.forceActiveFocus(back.keyboard ? Qt.TabFocusReason : Qt.OtherFocusReason)
    }
    function clear() {
        settle()
        const all = pages
        pages = []
        openers = []
        for (let i = 0; i < all.length; ++i) removePage(all[i])
    }

    // `direction` 1 moves towards the left (a push), -1 towards the right (a pop).
    function move(entering, exiting, direction, removeExiting, animated) {
        leaving = exiting
        leavingRemoved = removeExiting
        // At once, the pages stay where they are: the one leaving is hidden
        // (or removed), and a slide back sets its start itself.
        if (!animated) {
            leftView()
            return
        }
        enterMove.target = entering
        enterMove.from = direction * stack.width
        exitMove.target = exiting
        exitMove.to = -direction * stack.width
        slide.start()
    }
    // A move still under way ends where it was going before the next begins.
    function settle() {
        if (!slide.running) return
        const entering = enterMove.target
        const exiting = exitMove.target
        slide.stop()
        if (entering) entering.x = 0
        if (exiting) exiting.x = exitMove.to
        leftView()
    }
    function leftView() {
        const gone = leaving
        leaving = null
        enterMove.target = null
        exitMove.target = null
        if (!gone) return
        if (leavingRemoved) removePage(gone)
        else gone.visible = false
    }

    ParallelAnimation {
        id: slide
        XAnimator { id: enterMove; to: 0; duration: 400; easing.type: Easing.OutCubic }
        XAnimator { id: exitMove; from: 0; duration: 400; easing.type: Easing.OutCubic }
        onFinished: stack.leftView()
    }

    // While pages move, a press, a hover or a wheel turn reaches none of them.
    MouseArea {
        anchors.fill: parent
        z: 1000000
        enabled: stack.busy
        visible: enabled
        hoverEnabled: true
        acceptedButtons: Qt.AllButtons
        onWheel: function (wheel) { wheel.accepted = true }
    }

    Component.onCompleted: resetTo(branch < 0 ? Services.router.rootEntries() : Services.router.branchEntries(branch))

    Connections {
        target: Services.router
        function onRootReset(entries) { if (stack.branch < 0) stack.resetTo(entries) }
        function onRootPush(entry) { if (stack.branch < 0) stack.pushEntry(entry, true) }
        function onRootPopTo(depth) { if (stack.branch < 0) stack.popTo(depth) }
        function onBranchPush(branch, entry) {
            if (branch === stack.branch) stack.pushEntry(entry, true)
        }
        function onBranchPopTo(branch, depth) { if (branch === stack.branch) stack.popTo(depth) }
    }
}
