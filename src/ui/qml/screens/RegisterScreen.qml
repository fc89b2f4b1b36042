import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tamrik

// The "/register" page: e-mail, password and an optional promo code. The
// fields' text stays here: registering passes nothing on (the page's model only
// looks at which required fields are empty, to show their hints), and the page
// does not move by itself after a sign-in.
Item {
    id: page
    objectName: "registerScreen"

    property AuthPort authSource: Services.auth
    readonly property AppRouter navigator: Services.router
    property bool passwordHidden: true

    SignInViewModel {
        id: vm
        objectName: "registerModel"
        auth: page.authSource
        reacts: false
        onPopRequested: function (fallback) {
            if (!page.navigator) return
            if (page.navigator.canPop) page.navigator.pop()
            else page.navigator.go(fallback)
        }
    }

    Shortcut {
        sequences: ["Esc", StandardKey.Back]
        enabled: page.visible
        onActivated: vm.backToSignIn()
    }

    SiteFrame {
        anchors.fill: parent

        ColumnLayout {
            width: parent.width
            spacing: 0

            Text {
                objectName: "registerTitle"
                Layout.fillWidth: true
                text: "Создание аккаунта"
                color: Theme.textOnSurface
                font: Theme.font(Theme.bodyMedium, 700, 24)
                wrapMode: Text.Wrap
            }
            Text {
                Layout.fillWidth: true
                Layout.topMargin: 8
                text: "Зарегистрируйтесь, чтобы начать пользоваться Velqora VPN"
                color: Theme.alpha("white", 0.38)
                font: Theme.font(Theme.bodyMedium, 400, 14)
                wrapMode: Text.Wrap
            }
            SiteLabel { Layout.topMargin: 28; text: "Email" }
            SiteField {
                id: emailField
                objectName: "registerEmail"
                hintShown: vm.emailHintShown
                Layout.fillWidth: true
                Layout.topMargin: 8
                iconName: "mail"
                placeholderText: "you@example.com"
                inputMethodHints: Qt.ImhEmailCharactersOnly | Qt.ImhNoAutoUppercase
            }
            SiteLabel { Layout.topMargin: 16; text: "Пароль" }
            SiteField {
                id: passwordField
                objectName: "registerPassword"
                hintShown: vm.passwordHintShown
                Layout.fillWidth: true
                Layout.topMargin: 8
                iconName: "lock"
                placeholderText: "Введите пароль"
                isPassword: true
                obscure: page.passwordHidden
                onToggleObscure: page.passwordHidden = !page.passwordHidden
            }
            SiteLabel { Layout.topMargin: 16; text: "Промокод (необязательно)" }
            SiteField {
                objectName: "registerPromo"
                Layout.fillWidth: true
                Layout.topMargin: 8
                iconName: "gift"
                placeholderText: "Введите код"
                inputMethodHints: Qt.ImhSensitiveData | Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
            }
            SitePrimaryButton {
                objectName: "registerSubmit"
                Layout.fillWidth: true
                Layout.topMargin: 24
                text: "Зарегистрироваться"
                onClicked: {
                    vm.submitRegistration(emailField.text, passwordField.text)
                    if (emailField.marked) emailField.forceActiveFocus()
                    else if (passwordField.marked) passwordField.forceActiveFocus()
                }
            }
            SiteFooterLink {
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 24
                lead: "Уже есть аккаунт? "
                link: "Войти"
                linkObjectName: "registerSignInLink"
                onActivated: vm.backToSignIn()
            }
        }
    }
}
