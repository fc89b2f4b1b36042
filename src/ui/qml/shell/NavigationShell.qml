import QtQuick
import QtQuick.Layouts
import Tamrik

// The shell: one stack per branch, each built on its first visit and kept alive
// from then on, so its pages keep their state (and timers) while another branch
// is shown; the side rail lies over the pages' left edge. Which branch shows and
// what each stack holds is the router's decision. A change of branch replays a
// short fade-and-rise of the whole frame.
Item {
    id: shell
    objectName: "navigationShell"

    ShellViewModel {
        id: shellModel
        objectName: "shellModel"
        controller: Services.profile
        currentPath: Services.router.location.split("?")[0].split("#")[0]
        branchIndex: Services.router.currentBranch
        onTransitionRequested: transition.restart()
    }

    Item {
        id: frame
        objectName: "shellFrame"
        width: shell.width
        height: shell.height
        opacity: 0

        // Over the pages, but first in the Tab order (which follows the order
        // of declaration): the rail reads before the page beside it.
        NavigationBar {
            x: 8
            y: 8
            z: 1
            height: parent.height - 16
            shellModel: shellModel
            onNavigate: function (index) { Services.router.go(Services.router.branchRootLocation(index)) }
        }

        StackLayout {
            id: branches
            objectName: "shellBranches"
            anchors.fill: parent
            anchors.leftMargin: shellModel.leftInset
            currentIndex: Services.router.currentBranch

            Repeater {
                model: 3
                Loader {
                    objectName: "branchLoader" + index
                    active: Services.router.visitedBranches[index] === true
                    sourceComponent: RouterStackView {
                        objectName: "branchStack" + index
                        branch: index
                    }
                }
            }
        }
    }

    ParallelAnimation {
        id: transition
        NumberAnimation { target: frame; property: "opacity"; from: 0; to: 1; duration: 260; easing.type: Easing.OutCubic }
        NumberAnimation { target: frame; property: "y"; from: 10; to: 0; duration: 260; easing.type: Easing.OutCubic }
    }
    Component.onCompleted: if (!transition.running && frame.opacity === 0) transition.restart()
}
