import QtQuick
import QtQuick.Controls

// A navigation stack that follows the router: the root stack (branch -1) or one
// branch of the shell. It starts from the router's stack as it stands when it is
// built and then applies the router's operations; it never decides anything.
StackView {
    id: stack

    property int branch: -1

    function pageFor(entry) {
        return { url: routePages.pageUrl(entry.name), props: routePages.pageProperties(entry) }
    }
    function pushEntry(entry, operation) {
        const page = pageFor(entry)
        stack.push(page.url, page.props, operation)
    }
    function resetTo(entries) {
        stack.clear(StackView.Immediate)
        for (let i = 0; i < entries.length; ++i) pushEntry(entries[i], StackView.Immediate)
    }
    function popTo(depth) {
        if (depth <= 0) stack.clear()
        else if (stack.depth > depth) stack.pop(stack.get(depth - 1))
    }

    Component.onCompleted: resetTo(branch < 0 ? router.rootEntries() : router.branchEntries(branch))

    Connections {
        target: router
        function onRootReset(entries) { if (stack.branch < 0) stack.resetTo(entries) }
        function onRootPush(entry) { if (stack.branch < 0) stack.pushEntry(entry, StackView.PushTransition) }
        function onRootPopTo(depth) { if (stack.branch < 0) stack.popTo(depth) }
        function onBranchPush(branch, entry) {
            if (branch === stack.branch) stack.pushEntry(entry, StackView.PushTransition)
        }
        function onBranchPopTo(branch, depth) { if (branch === stack.branch) stack.popTo(depth) }
    }
}
