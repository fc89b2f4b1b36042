import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tamrik

// The diagnostics log as a live feed, newest first, with presets, a search,
// an issues-only switch and a row limit; the shown rows can be copied or
// exported and the whole log cleared. The filters live as long as the page.
Item {
    id: page
    objectName: "logsScreen"

    // A text of the page's table; reading the language here makes every
    // binding that shows a text follow a change of language.
    function t(key, values) {
        const language = vm.languageCode
        return language !== undefined ? vm.t(key, values === undefined ? {} : values) : key
    }

    function escaped(text) {
        return text.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;")
    }

    LogsViewModel {
        id: vm
        source: Services.diagnostics
        languageCode: L10n.languageCode
        onMessage: (text, durationMs) => {
            snack.duration = durationMs > 0 ? durationMs : 4000
            snack.show(text)
        }
    }

    SettingsPageFrame {
        id: frame
        objectName: "logs"
        anchors.fill: parent
        title: page.t("title")
        status: vm.status
        errorText: vm.loadError
        // This page's background always moves.
        animate: true
        scrolls: false
        escapeEnabled: !confirm.visible
        onBackRequested: Services.router.pop()

        ListView {
            id: feed
            objectName: "logsFeed"
            width: parent.width
            height: parent.height
            clip: true
            spacing: 8
            model: vm.rows
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
            // The controls scroll with the feed.
            header: Column {
                width: feed.width
                spacing: 12
                bottomPadding: 8

                SettingsSectionHeader {
                    width: parent.width
                    title: page.t("filters_title")
                    subtitle: page.t("filters_subtitle")
                }

                GlassCard {
                    width: parent.width
                    Flow {
                        width: parent.width
                        spacing: 8
                        Repeater {
                            model: vm.presetOptions
                            AbstractButton {
                                id: chip
                                required property var modelData
                                readonly property bool current: vm.preset === modelData.value
                                objectName: "logsPreset_" + modelData.value
                                text: modelData.label
                                leftPadding: 14
                                rightPadding: 14
                                topPadding: 7
                                bottomPadding: 7
                                hoverEnabled: true
                                focusPolicy: Qt.StrongFocus
                                Keys.onReturnPressed: chip.clicked()
                                Keys.onEnterPressed: chip.clicked()
                                onClicked: vm.preset = modelData.value
                                FocusRing { controlRadius: chip.height / 2 }
                                contentItem: Text {
                                    text: chip.text
                                    color: chip.current ? "white" : Theme.alpha("white", 0.84)
                                    font: Theme.font(Theme.labelLarge, chip.current ? 700 : 500)
                                }
                                background: Rectangle {
                                    radius: height / 2
                                    color: chip.current ? Theme.alpha(Theme.accent, 0.18)
                                                        : Theme.alpha("white", chip.hovered ? 0.07 : 0.04)
                                    border.width: 1
                                    border.color: Theme.alpha("white", chip.current ? 0.24 : 0.10)
                                }
                            }
                        }
                    }
                }

                GlassCard {
                    width: parent.width
                    verticalPadding: 6
                    Item {
                        width: parent.width
                        height: 44
                        SettingsIcon {
                            id: searchIcon
                            anchors.verticalCenter: parent.verticalCenter
                            name: "search"
                            opacity: 0.8
                        }
                        TextField {
                            id: search
                            objectName: "logsSearch"
                            anchors.left: searchIcon.right
                            anchors.leftMargin: 8
                            anchors.right: clearSearch.left
                            anchors.verticalCenter: parent.verticalCenter
                            placeholderText: page.t("search_hint")
                            placeholderTextColor: Theme.alpha("white", 0.5)
                            color: Theme.textOnSurface
                            font: Theme.bodyLarge.font
                            onTextChanged: vm.query = text
                            background: Item {}
                            FocusRing { controlRadius: 8 }
                        }
                        AbstractButton {
                            id: clearSearch
                            objectName: "logsClearSearch"
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            width: 36
                            height: 36
                            hoverEnabled: true
                            ToolTip.visible: hovered || visualFocus
                            ToolTip.text: page.t("clear_search")
                            focusPolicy: Qt.StrongFocus
                            Keys.onReturnPressed: clearSearch.clicked()
                            Keys.onEnterPressed: clearSearch.clicked()
                            Accessible.name: page.t("clear_search")
                            onClicked: search.clear()
                            FocusRing { controlRadius: 10 }
                            background: Rectangle {
                                radius: 10
                                color: Theme.alpha("white", clearSearch.hovered ? 0.08 : 0.0)
                            }
                            contentItem: Item {
                                SettingsIcon { anchors.centerIn: parent; name: "close"; width: 18; height: 18 }
                            }
                        }
                    }
                }

                SettingsToggleTile {
                    objectName: "logsIssuesOnly"
                    width: parent.width
                    title: page.t("issues_only_title")
                    subtitle: page.t("issues_only_subtitle")
                    icon: "error"
                    value: vm.issuesOnly
                    onChanged: (checked) => vm.issuesOnly = checked
                }

                SettingsSelectionTile {
                    objectName: "logsLimit"
                    width: parent.width
                    title: page.t("visible_entries_title")
                    subtitle: page.t("visible_entries_subtitle")
                    icon: "list_numbered"
                    options: vm.limitOptions.map((o) => o.value)
                    value: vm.visibleLimit
                    onSelected: (option) => vm.visibleLimit = option
                }

                GlassCard {
                    width: parent.width
                    Row {
                        id: pills
                        width: parent.width
                        spacing: 10
                        Repeater {
                            model: [
                                { name: "Total", label: page.t("total"), value: vm.totalCount },
                                { name: "Filtered", label: page.t("filtered"), value: vm.filteredCount },
                                { name: "Shown", label: page.t("shown"), value: vm.shownCount }
                            ]
                            Rectangle {
                                required property var modelData
                                width: (pills.width - 2 * pills.spacing) / 3
                                height: pillText.implicitHeight + 20
                                radius: 12
                                color: Theme.alpha("white", 0.05)
                                border.width: 1
                                border.color: Theme.alpha("white", 0.10)
                                Column {
                                    id: pillText
                                    anchors.left: parent.left
                                    anchors.leftMargin: 12
                                    anchors.verticalCenter: parent.verticalCenter
                                    spacing: 2
                                    Text {
                                        text: modelData.label
                                        color: Theme.alpha("white", 0.66)
                                        font: Theme.bodySmall.font
                                    }
                                    Text {
                                        objectName: "logsCount" + modelData.name
                                        text: String(modelData.value)
                                        color: "white"
                                        font: Theme.font(Theme.titleMedium, 700)
                                    }
                                }
                            }
                        }
                    }
                }

                GlassCard {
                    width: parent.width
                    RowLayout {
                        width: parent.width
                        spacing: 10
                        Repeater {
                            model: [
                                { name: "Copy", icon: "copy", label: page.t("copy"), enabled: vm.canCopy, outlined: false },
                                { name: "Export", icon: "download", label: page.t("export"), enabled: vm.canExport, outlined: false },
                                { name: "Clear", icon: "delete", label: page.t("clear"), enabled: vm.canClear, outlined: true }
                            ]
                            Button {
                                id: action
                                required property var modelData
                                objectName: "logs" + modelData.name
                                Layout.fillWidth: true
                                Layout.preferredWidth: 1
                                implicitHeight: 42
                                enabled: modelData.enabled
                                hoverEnabled: true
                                focusPolicy: Qt.StrongFocus
                                Keys.onReturnPressed: action.clicked()
                                Keys.onEnterPressed: action.clicked()
                                FocusRing { controlRadius: 12 }
                                onClicked: {
                                    if (modelData.name === "Copy") vm.copyShown()
                                    else if (modelData.name === "Export") vm.exportShown()
                                    else confirm.open()
                                }
                                contentItem: Item {
                                    Row {
                                        anchors.centerIn: parent
                                        spacing: 8
                                        opacity: action.enabled ? 1 : 0.45
                                        SettingsIcon {
                                            anchors.verticalCenter: parent.verticalCenter
                                            name: action.modelData.icon
                                            width: 18
                                            height: 18
                                        }
                                        Text {
                                            anchors.verticalCenter: parent.verticalCenter
                                            text: action.modelData.label
                                            color: Theme.textOnSurface
                                            font: Theme.font(Theme.labelLarge, 700)
                                        }
                                    }
                                }
                                background: Rectangle {
                                    radius: 12
                                    color: action.modelData.outlined ? "transparent"
                                         : Theme.alpha(Theme.accent, !action.enabled ? 0.16 : action.down ? 0.55 : 0.34)
                                    border.width: 1
                                    border.color: Theme.alpha("white", action.modelData.outlined ? 0.28 : 0.12)
                                }
                            }
                        }
                    }
                }

                SettingsSectionHeader {
                    width: parent.width
                    title: page.t("feed_title")
                    subtitle: page.t("feed_subtitle")
                }

                GlassCard {
                    width: parent.width
                    visible: vm.shownCount === 0
                    Text {
                        objectName: "logsEmpty"
                        width: parent.width
                        text: page.t("empty")
                        color: Theme.alpha("white", 0.74)
                        font: Theme.bodyMedium.font
                        wrapMode: Text.Wrap
                    }
                }
            }

            delegate: GlassCard {
                id: card
                required property int index
                required property string time
                required property int level
                required property string levelName
                required property string tag
                required property string message
                readonly property color levelColor: Theme.logLevelColors[level] || Theme.logLevelColors[2]
                objectName: "logsEntry_" + index
                width: feed.width
                radius: 14
                horizontalPadding: 12
                verticalPadding: 10

                Column {
                    width: parent.width
                    spacing: 6
                    Row {
                        width: parent.width
                        spacing: 8
                        Text {
                            id: timeText
                            anchors.verticalCenter: parent.verticalCenter
                            text: card.time
                            color: Theme.alpha("white", 0.74)
                            font: Theme.font(Theme.bodySmall, 500)
                        }
                        Rectangle {
                            id: levelPill
                            anchors.verticalCenter: parent.verticalCenter
                            width: levelText.implicitWidth + 14
                            height: levelText.implicitHeight + 4
                            radius: height / 2
                            color: Theme.alpha(card.levelColor, 0.18)
                            border.width: 1
                            border.color: Theme.alpha(card.levelColor, 0.36)
                            Text {
                                id: levelText
                                objectName: "logsEntryLevel_" + card.index
                                anchors.centerIn: parent
                                text: card.levelName
                                color: card.levelColor
                                font: Theme.font(Theme.labelSmall, 700)
                            }
                        }
                        Text {
                            objectName: "logsEntryTag_" + card.index
                            anchors.verticalCenter: parent.verticalCenter
                            width: parent.width - timeText.width - levelPill.width - 2 * parent.spacing
                            text: card.tag
                            color: Theme.textOnSurface
                            font: Theme.font(Theme.bodyMedium, 700)
                            elide: Text.ElideRight
                            maximumLineCount: 1
                        }
                    }
                    TextEdit {
                        objectName: "logsEntryMessage_" + card.index
                        width: parent.width
                        // TextEdit has no line height of its own; the message
                        // goes in escaped, inside a block that sets it.
                        text: "<div style=\"line-height:130%; white-space:pre-wrap\">" + page.escaped(card.message) + "</div>"
                        textFormat: TextEdit.RichText
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        color: Theme.alpha("white", 0.88)
                        selectionColor: Theme.alpha(Theme.accent, 0.5)
                        font: Theme.bodyMedium.font
                    }
                }
            }
        }
    }

    Popup {
        id: confirm
        objectName: "logsClearDialog"
        modal: true
        // The keyboard goes to the dialog: Tab cycles its two buttons; when
        // it closes, Clear has the focus again.
        focus: true
        property FocusReturn focusReturn: FocusReturn { popup: confirm }
        closePolicy: Popup.CloseOnEscape | Popup.CloseOnPressOutside   // a dismissal answers no
        anchors.centerIn: Overlay.overlay
        width: Math.min(420, page.width - 48)
        padding: 22
        background: Rectangle {
            radius: 20
            color: Theme.alpha(Theme.surface, 0.97)
            border.width: 1
            border.color: Theme.alpha(Theme.accent, 0.45)
        }
        Overlay.modal: Rectangle { color: Theme.alpha(Theme.pageBackground, 0.6) }

        contentItem: ColumnLayout {
            spacing: 14
            Text {
                objectName: "logsClearTitle"
                Layout.fillWidth: true
                text: page.t("clear_confirm_title")
                color: Theme.textOnSurface
                font: Theme.font(Theme.titleMedium, 700)
                wrapMode: Text.Wrap
            }
            Text {
                Layout.fillWidth: true
                text: page.t("clear_confirm_body")
                color: Theme.alpha("white", 0.82)
                font: Theme.bodyMedium.font
                wrapMode: Text.Wrap
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 4
                spacing: 10
                SheetButton {
                    objectName: "logsClearCancel"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    text: page.t("cancel")
                    onClicked: confirm.close()
                }
                SheetButton {
                    objectName: "logsClearConfirm"
                    Layout.fillWidth: true
                    Layout.preferredWidth: 1
                    primary: true
                    text: page.t("clear")
                    onClicked: {
                        confirm.close()
                        vm.clearLog()
                    }
                }
            }
        }
    }

    SnackBarHost {
        id: snack
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 24
        height: 80
    }
}
