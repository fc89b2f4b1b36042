import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tamrik

// The "/login" page: e-mail and password, or the messenger dialog. The fields'
// text stays here: signing in passes nothing on. A sign-in that arrives opens
// the map; each new failure text shows once on a red bar.
Item {
    id: page
    objectName: "loginScreen"

    property AuthPort authSource: Services.auth
    readonly property AppRouter navigator: Services.router
    property bool passwordHidden: true

    function showMessage(text, failure) {
        snackBar.barColor = failure ? Theme.alpha(Theme.error, 0.92) : Theme.alpha(Theme.surface, 0.96)
        snackBar.show(text)
    }
    // Whether the messenger button had the keyboard's focus when it opened the
    // dialog: it has it again when the dialog closes.
    property bool telegramOpenedByKeyboard: false
    function openTelegramDialog() {
        telegramOpenedByKeyboard = telegramButton.visualFocus
        dialogLoader.active = false
        dialogLoader.active = true
    }

    SignInViewModel {
        id: vm
        objectName: "signInModel"
        auth: page.authSource
        reacts: true
        onGoRequested: function (location) { if (page.navigator) page.navigator.go(location) }
        onPushRequested: function (location) { if (page.navigator) page.navigator.push(location) }
        onErrorRequested: function (text) { page.showMessage(text, true) }
        onSnackBarRequested: function (text) { page.showMessage(text, false) }
    }

    Shortcut {
        sequences: ["Esc", StandardKey.Back]
        enabled: page.visible && !dialogLoader.active
        onActivated: if (page.navigator && page.navigator.canPop) page.navigator.pop()
    }

    SiteFrame {
        anchors.fill: parent

        ColumnLayout {
            width: parent.width
            spacing: 0

            Text {
                objectName: "loginTitle"
                Layout.fillWidth: true
                text: "Вход в аккаунт"
                color: Theme.textOnSurface
                font: Theme.font(Theme.bodyMedium, 700, 24)
                wrapMode: Text.Wrap
            }
            Text {
                Layout.fillWidth: true
                Layout.topMargin: 8
                text: "Войдите по email или используйте персональную ссылку"
                color: Theme.alpha("white", 0.38)
                font: Theme.font(Theme.bodyMedium, 400, 14)
                wrapMode: Text.Wrap
            }
            SiteLabel { Layout.topMargin: 28; text: "Email" }
            SiteField {
                objectName: "loginEmail"
                Layout.fillWidth: true
                Layout.topMargin: 8
                iconName: "mail"
                placeholderText: "you@example.com"
                inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
            }
            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 16
                SiteLabel { text: "Пароль"; Layout.fillWidth: true }
                AbstractButton {
                    id: forgot
                    objectName: "loginForgotPassword"
                    implicitWidth: forgotText.implicitWidth
                    implicitHeight: forgotText.implicitHeight + 4
                    focusPolicy: Qt.StrongFocus
                    FocusRing { controlRadius: 4 }
                    // Deliberately does nothing: there is no account service behind it.
                    contentItem: Text {
                        id: forgotText
                        text: "Забыли пароль?"
                        color: Theme.accent
                        font: Theme.font(Theme.bodySmall, 500, 12)
                    }
                }
            }
            SiteField {
                objectName: "loginPassword"
                Layout.fillWidth: true
                Layout.topMargin: 8
                iconName: "lock"
                placeholderText: "Введите пароль"
                isPassword: true
                obscure: page.passwordHidden
                onToggleObscure: page.passwordHidden = !page.passwordHidden
            }
            SitePrimaryButton {
                objectName: "loginSubmit"
                Layout.fillWidth: true
                Layout.topMargin: 24
                text: "Войти"
                onClicked: vm.signIn()
            }
            SiteDivider { Layout.fillWidth: true }
            SiteSocialButton {
                id: telegramButton
                objectName: "loginTelegram"
                Layout.fillWidth: true
                text: "Войти через Telegram"
                onClicked: page.openTelegramDialog()
            }
            SiteFooterLink {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 24
                lead: "Нет аккаунта? "
                link: "Купить подписку"
                linkObjectName: "loginRegisterLink"
                onActivated: vm.openRegistration()
            }
        }
    }

    Loader {
        id: dialogLoader
        objectName: "telegramDialogLoader"
        active: false
        sourceComponent: TelegramAuthDialog {
            onOpenBrowserRequested: vm.openBrowser()
            onSubmitRequested: {
                vm.signInWithLink()
                close()
            }
            // The dialog, and the text pasted into it, go when it closes.
            onClosed: {
                Qt.callLater(function () { dialogLoader.active = false })  // qmllint disable type
                if (page.telegramOpenedByKeyboard) telegramButton.forceActiveFocus(Qt.TabFocusReason)
            }
        }
        onLoaded: (item as TelegramAuthDialog).open()
    }

    SnackBarHost {
        id: snackBar
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        height: 60
    }
}
