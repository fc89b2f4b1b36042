import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import "../app"

// The shell: a rail with the three branches and, beside it, one stack per
// branch. A branch's stack is built on its first visit and kept alive from then
// on, so its pages keep their state (and timers) while another branch is shown.
// Which branch shows and what each stack holds is the router's decision.
Item {
    id: shell
    objectName: "navigationShell"

    readonly property var branchLabels: [L10n.t("nav.map"), L10n.t("nav.servers"), L10n.t("nav.settings")]
    readonly property var branchNames: ["navMap", "navServers", "navSettings"]

    ColumnLayout {
        id: rail
        objectName: "navigationRail"
        anchors.left: parent.left
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        width: 120
        spacing: 8

        Repeater {
            model: 3
            Button {
                objectName: shell.branchNames[index]
                Layout.fillWidth: true
                Layout.margins: 8
                text: shell.branchLabels[index]
                checkable: false
                highlighted: router.currentBranch === index
                onClicked: router.go(router.branchRootLocation(index))
            }
        }
        Item { Layout.fillHeight: true }
    }

    StackLayout {
        id: branches
        objectName: "shellBranches"
        anchors.left: rail.right
        anchors.right: parent.right
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        currentIndex: router.currentBranch

        Repeater {
            model: 3
            Loader {
                objectName: "branchLoader" + index
                active: router.visitedBranches[index] === true
                sourceComponent: RouterStackView {
                    objectName: "branchStack" + index
                    branch: index
                }
            }
        }
    }
}
