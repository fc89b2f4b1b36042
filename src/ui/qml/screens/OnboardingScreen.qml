import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tamrik

// The "/onboarding" page: the guide, then the import page, swiped or stepped
// with Next. Skip, Done and a successful import store the start view, the run
// mode and the seen flag (in the view model) and then open the start view.
// Tab goes Skip/Done, the page shown's controls, Next; Return or Space presses
// the control reached.
Item {
    id: page
    objectName: "onboardingScreen"

    property ProfileAdapter controller: Services.profile
    readonly property AppRouter navigator: Services.router
    readonly property alias model: vm

    OnboardingViewModel {
        id: vm
        objectName: "onboardingModel"
        controller: page.controller
        onSnackBarRequested: function (text) { snackBar.show(text) }
        onGoRequested: function (location) { if (page.navigator) page.navigator.go(location) }
        onLeaveRequested: if (page.navigator && page.navigator.canPop) page.navigator.pop()
        onPageChanged: {
            // Next goes with the first page: the keyboard's focus moves on to
            // the link field; back on the first page it is on Next again (the
            // view would hand it to the page itself, which takes no keys).
            const window = page.Window.window
            const focused = window ? window.activeFocusItem : null
            if (pages.currentIndex !== vm.page) pages.currentIndex = vm.page
            if (!focused) return
            if (vm.page === 1 && (focused === nextButton || focused === guidePage)) importPage.focusField()
            else if (vm.page === 0 && (importPage.holds(focused) || focused === guidePage))
                nextButton.forceActiveFocus(Qt.TabFocusReason)
        }
    }

    // Esc and the system back key; only while this page is the one shown, so a
    // page hidden under another never takes the keys.
    Shortcut {
        sequences: ["Esc", StandardKey.Back]
        enabled: page.visible
        onActivated: vm.back()
    }

    AnimatedBackground {
        anchors.fill: parent
        animate: Theme.animationsEnabled

        ColumnLayout {
            anchors.fill: parent
            anchors.margins: 16
            spacing: 0

            Button {
                id: finishButton
                objectName: "onboardingFinish"
                Layout.alignment: Qt.AlignRight
                text: vm.finishLabel
                enabled: vm.finishEnabled
                implicitHeight: 36
                flat: true
                focusPolicy: Qt.StrongFocus
                Keys.onReturnPressed: finishButton.clicked()
                Keys.onEnterPressed: finishButton.clicked()
                onClicked: vm.finish()
                FocusRing { controlRadius: 10 }
                contentItem: Text {
                    text: finishButton.text
                    color: finishButton.enabled ? Theme.textOnSurface : Theme.alpha("white", 0.38)
                    font: Theme.font(Theme.labelLarge, 700)
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
                background: Rectangle {
                    radius: 10
                    color: finishButton.down ? Theme.alpha("white", 0.10)
                                             : finishButton.hovered ? Theme.alpha("white", 0.05) : "transparent"
                }
            }

            SwipeView {
                id: pages
                objectName: "onboardingPages"
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.topMargin: 8
                clip: true
                // The view takes no Tab (it would hand the focus to the page
                // shown, which takes no keys); the controls on the page shown do.
                focusPolicy: Qt.NoFocus
                activeFocusOnTab: false
                onCurrentIndexChanged: vm.page = currentIndex

                GuidePage {
                    id: guidePage
                    mapMode: vm.mapMode
                    runMode: vm.runMode
                }
                ImportPage {
                    id: importPage
                    model: vm
                    // Only the page shown takes Tab.
                    active: SwipeView.isCurrentItem
                }
            }

            Row {
                objectName: "onboardingDots"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 12
                Layout.bottomMargin: 12
                spacing: 6
                Repeater {
                    model: 2
                    Rectangle {
                        objectName: "onboardingDot" + index
                        readonly property bool current: vm.page === index
                        width: current ? 20 : 8
                        height: 8
                        radius: 4
                        color: current ? Theme.accent : Theme.alpha("white", 0.24)
                        Behavior on width { NumberAnimation { duration: 220 } }
                        Behavior on color { ColorAnimation { duration: 220 } }
                    }
                }
            }

            SheetButton {
                id: nextButton
                objectName: "onboardingNext"
                Layout.fillWidth: true
                Layout.preferredHeight: 50
                visible: vm.page === 0
                primary: true
                text: "Next"
                enabled: vm.nextEnabled
                onClicked: vm.page = 1
            }
        }
    }

    SnackBarHost {
        id: snackBar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        anchors.bottomMargin: 84
        height: 60
    }
}
