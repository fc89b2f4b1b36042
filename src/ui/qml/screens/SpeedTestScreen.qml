import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tamrik

// "/speedtest/<id>": one server and its speed test (three figures, two progress
// rows, the stage and the chart) with its Run button. The run belongs to the
// page: leaving the page ends it. `serverId` is the router's decoded path
// parameter, used as it comes.
Item {
    id: page
    objectName: "speedTestScreen"

    property string serverId
    property ProfileAdapter controller: Services.profile
    property SpeedTestService tester: Services.speedTest

    SpeedTestViewModel {
        id: vm
        objectName: "speedTestModel"
        controller: page.controller
        serverId: page.serverId
        tester: page.tester
    }

    // Popped by any way (the back action, the router): the run ends with it.
    // The page stack says so as the page starts to leave.
    signal deactivating()
    onDeactivating: vm.cancel()

    // The rows' texts by name: the rows' models stay fixed, so a new figure
    // changes a text and never rebuilds a row.
    function labelOf(name) { return name === "Ping" ? vm.pingLabel : name === "Download" ? vm.downloadLabel : vm.uploadLabel }
    function valueOf(name) { return name === "Ping" ? vm.pingValue : name === "Download" ? vm.downloadValue : vm.uploadValue }
    function fractionOf(name) { return name === "Download" ? vm.downloadFraction : vm.uploadFraction }

    function leave() {
        vm.cancel()
        if (Services.router.canPop) Services.router.pop()
        else Services.router.go("/settings")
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
                                { name: "Ping", unit: "ms" },
                                { name: "Download", unit: "Mbps" },
                                { name: "Upload", unit: "Mbps" }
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
                                        text: page.labelOf(modelData.name)
                                        wrapMode: Text.Wrap
                                    }
                                    ThemeText {
                                        objectName: parent.parent.objectName + "Value"
                                        width: parent.width
                                        textStyle: Theme.titleMedium
                                        weight: 700
                                        text: page.valueOf(modelData.name) + " " + modelData.unit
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
                            { name: "Download", color: Theme.accent },
                            { name: "Upload", color: Theme.focusGreen }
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
                                text: page.labelOf(progressRow.modelData.name)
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
                                    width: parent.width * vm.barFraction(page.fractionOf(progressRow.modelData.name))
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
                                text: vm.percentText(page.fractionOf(progressRow.modelData.name))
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
                    // Why the run ended at "Error", in one short line.
                    ThemeText {
                        objectName: "speedReason"
                        width: parent.width
                        visible: text.length > 0
                        textStyle: Theme.bodySmall
                        color: Theme.errorAccent
                        text: vm.reasonLine
                        elide: Text.ElideRight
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
                // The measured points of both transfers over their stage's seconds,
                // download violet and upload green as their bars; the hint until
                // the first point.
                Item {
                    objectName: "speedChart"
                    anchors.top: throughputTitle.bottom
                    anchors.topMargin: 8
                    width: parent.width
                    height: throughput.height - 2 * throughput.contentPadding - throughputTitle.height - 8
                    Canvas {
                        id: chart
                        objectName: "speedChartCanvas"
                        anchors.fill: parent
                        visible: vm.hasPoints
                        property color downloadColor: Theme.accent
                        property color uploadColor: Theme.focusGreen
                        property color gridColor: Theme.alpha("white", 0.10)
                        onWidthChanged: requestPaint()
                        onHeightChanged: requestPaint()
                        function line(ctx, points, color) {
                            if (points.length === 0) return
                            ctx.strokeStyle = color
                            ctx.lineWidth = 2
                            ctx.beginPath()
                            for (let i = 0; i < points.length; ++i) {
                                const x = points[i].x / vm.chartSeconds * width
                                const y = height - Math.min(1, points[i].y / vm.chartTop) * (height - 4) - 2
                                if (i === 0) ctx.moveTo(x, y)
                                else ctx.lineTo(x, y)
                            }
                            ctx.stroke()
                        }
                        onPaint: {
                            const ctx = getContext("2d")
                            ctx.reset()
                            ctx.strokeStyle = gridColor
                            ctx.lineWidth = 1
                            for (let i = 1; i < 4; ++i) {
                                const y = Math.round(height * i / 4) + 0.5
                                ctx.beginPath()
                                ctx.moveTo(0, y)
                                ctx.lineTo(width, y)
                                ctx.stroke()
                            }
                            line(ctx, vm.downloadPoints, downloadColor)
                            line(ctx, vm.uploadPoints, uploadColor)
                        }
                        Connections {
                            target: vm
                            function onProgressed() { chart.requestPaint() }
                        }
                    }
                    ThemeText {
                        objectName: "speedChartTop"
                        visible: vm.hasPoints
                        anchors.top: parent.top
                        anchors.right: parent.right
                        textStyle: Theme.bodySmall
                        color: Theme.alpha("white", 0.45)
                        text: vm.chartTop + " Mbps"
                    }
                    ThemeText {
                        objectName: "speedChartHint"
                        visible: !vm.hasPoints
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
                id: runButton
                objectName: "speedRun"
                Layout.fillWidth: true
                implicitHeight: 50
                primary: true
                iconSource: "../icons/speed.svg"
                text: vm.runLabel
                enabled: vm.runEnabled
                activeFocusOnTab: true
                onClicked: vm.run()
                // Space presses the button; Return and Enter do as well.
                Keys.onReturnPressed: if (enabled) vm.run()
                Keys.onEnterPressed: if (enabled) vm.run()
                FocusRing { controlRadius: 12 }
            }
        }
    }
}
