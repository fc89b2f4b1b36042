import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import theme
import Tamrik.Native 1.0
import "../components"

// "/speedtest/<id>": one server and the frame of a speed test at rest (three
// figures, two progress rows, the stage and the chart area) with its Run
// button. Nothing is measured, so the frame never leaves its resting state.
// `serverId` is the router's decoded path parameter, used as it comes.
Item {
    id: page
    objectName: "speedTestScreen"

    property string serverId
    property QtObject controller: typeof profile !== "undefined" ? profile : null

    SpeedTestViewModel {
        id: vm
        objectName: "speedTestModel"
        controller: page.controller
        serverId: page.serverId
    }

    function leave() {
        if (router.canPop) router.pop()
        else router.go("/settings")
    }

    SettingsPageFrame {
        id: frame
        objectName: "speedTest"
        anchors.fill: parent
        title: vm.title
        status: vm.status
        errorText: vm.errorText
        scrolls: false
        onBackRequested: page.leave()

        ColumnLayout {
            width: parent.width
            height: parent.height
            spacing: 10

            GlassCard {
                objectName: "speedServerCard"
                Layout.fillWidth: true
                ColumnLayout {
                    width: parent.width
                    spacing: 6
                    ThemeText {
                        objectName: "speedServerTitle"
                        Layout.fillWidth: true
                        textStyle: Theme.titleLarge
                        weight: 800
                        text: vm.serverTitle
                        wrapMode: Text.Wrap
                    }
                    ThemeText {
                        objectName: "speedServerLine"
                        Layout.fillWidth: true
                        textStyle: Theme.bodyMedium
                        color: Theme.alpha("white", 0.62)
                        text: vm.serverLine
                        wrapMode: Text.WrapAnywhere
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        Layout.topMargin: 8
                        spacing: 8
                        Repeater {
                            model: [
                                { name: "Ping", label: vm.pingLabel, unit: "ms" },
                                { name: "Download", label: vm.downloadLabel, unit: "Mbps" },
                                { name: "Upload", label: vm.uploadLabel, unit: "Mbps" }
                            ]
                            Rectangle {
                                required property var modelData
                                objectName: "speedMetric" + modelData.name
                                Layout.fillWidth: true
                                // Equal shares whatever the texts' widths.
                                Layout.preferredWidth: 1
                                implicitHeight: metric.implicitHeight + 20
                                radius: 12
                                color: Theme.alpha("white", 0.06)
                                border.width: 1
                                border.color: Theme.alpha("white", 0.06)
                                Column {
                                    id: metric
                                    x: 12
                                    width: parent.width - 24
                                    anchors.verticalCenter: parent.verticalCenter
                                    spacing: 4
                                    ThemeText {
                                        objectName: parent.parent.objectName + "Label"
                                        width: parent.width
                                        textStyle: Theme.bodySmall
                                        color: Theme.alpha("white", 0.6)
                                        text: modelData.label
                                        wrapMode: Text.Wrap
                                    }
                                    ThemeText {
                                        objectName: parent.parent.objectName + "Value"
                                        width: parent.width
                                        textStyle: Theme.titleMedium
                                        weight: 700
                                        text: vm.noValue + " " + modelData.unit
                                        wrapMode: Text.Wrap
                                    }
                                }
                            }
                        }
                    }
                }
            }

            GlassCard {
                objectName: "speedProgressCard"
                Layout.fillWidth: true
                Column {
                    width: parent.width
                    spacing: 10
                    ThemeText {
                        objectName: "speedProgressTitle"
                        width: parent.width
                        textStyle: Theme.titleMedium
                        weight: 700
                        text: vm.progressLabel
                    }
                    Repeater {
                        model: [
                            { name: "Download", label: vm.downloadLabel, fraction: vm.downloadFraction, color: Theme.accent },
                            { name: "Upload", label: vm.uploadLabel, fraction: vm.uploadFraction, color: Theme.focusGreen }
                        ]
                        Item {
                            id: progressRow
                            required property var modelData
                            objectName: "speedProgress" + modelData.name
                            width: parent.width
                            height: Math.max(rowLabel.implicitHeight, percent.implicitHeight)
                            ThemeText {
                                id: rowLabel
                                objectName: progressRow.objectName + "Label"
                                width: 86
                                anchors.verticalCenter: parent.verticalCenter
                                textStyle: Theme.bodyMedium
                                color: Theme.alpha("white", 0.8)
                                text: progressRow.modelData.label
                                elide: Text.ElideRight
                            }
                            Rectangle {
                                objectName: progressRow.objectName + "Track"
                                anchors.left: rowLabel.right
                                anchors.right: percent.left
                                anchors.rightMargin: 8
                                anchors.verticalCenter: parent.verticalCenter
                                height: 8
                                radius: 4
                                color: Theme.alpha("white", 0.10)
                                Rectangle {
                                    objectName: progressRow.objectName + "Bar"
                                    height: parent.height
                                    radius: parent.radius
                                    width: parent.width * vm.barFraction(progressRow.modelData.fraction)
                                    color: progressRow.modelData.color
                                }
                            }
                            ThemeText {
                                id: percent
                                objectName: progressRow.objectName + "Percent"
                                anchors.right: parent.right
                                anchors.verticalCenter: parent.verticalCenter
                                textStyle: Theme.bodyMedium
                                weight: 700
                                text: vm.percentText(progressRow.modelData.fraction)
                            }
                        }
                    }
                    ThemeText {
                        objectName: "speedStage"
                        width: parent.width
                        textStyle: Theme.bodySmall
                        color: Theme.alpha("white", 0.62)
                        text: vm.stageLine
                        wrapMode: Text.Wrap
                    }
                }
            }

            GlassCard {
                id: throughput
                objectName: "speedThroughputCard"
                Layout.fillWidth: true
                Layout.fillHeight: true
                // Its height comes from the page, not from the chart inside it.
                implicitHeight: throughputTitle.implicitHeight + 2 * contentPadding + 40
                Layout.minimumHeight: implicitHeight
                ThemeText {
                    id: throughputTitle
                    objectName: "speedThroughputTitle"
                    width: parent.width
                    textStyle: Theme.titleMedium
                    weight: 700
                    text: vm.throughputLabel
                }
                // The chart of the measured points: there are none, so only its hint.
                Item {
                    objectName: "speedChart"
                    anchors.top: throughputTitle.bottom
                    anchors.topMargin: 8
                    width: parent.width
                    height: throughput.height - 2 * throughput.contentPadding - throughputTitle.height - 8
                    ThemeText {
                        objectName: "speedChartHint"
                        anchors.centerIn: parent
                        width: Math.min(implicitWidth, parent.width)
                        textStyle: Theme.bodyMedium
                        color: Theme.alpha("white", 0.45)
                        text: vm.chartHint
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                    }
                }
            }

            SheetButton {
                objectName: "speedRun"
                Layout.fillWidth: true
                implicitHeight: 50
                primary: true
                iconSource: "../icons/speed.svg"
                text: vm.runLabel
                enabled: vm.runEnabled
                onClicked: vm.run()
            }
        }
    }
}
