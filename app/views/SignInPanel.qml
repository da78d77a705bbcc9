import QtQuick
import Ormvale.Views
import QtQuick.Controls.Fusion
import QtQuick.Layouts

// Shown while no system is connected: the address of a system and the browser sign-in.
Control {
    id: panel

    required property QtObject appModel
    // What the user typed; it starts empty each time the panel is shown.
    property string address: ""

    // Blanks and tabs at the ends do not count; line breaks do.
    readonly property bool addressIsBlank: /^[\t \u00a0\u1680\u2000-\u200a\u202f\u205f\u3000]*$/.test(address)

    // Hands the address to the model exactly as typed; the model checks and normalises it.
    function signIn() {
        appModel.startSignIn(address);
    }

    padding: 14
    // The keys go to the address field as soon as the panel has them.
    onActiveFocusChanged: {
        if (activeFocus) {
            field.forceActiveFocus();
        }
    }

    contentItem: ColumnLayout {
        spacing: 10

        Label {
            objectName: "signInTitle"
            text: Texts.signInTitle()
            font.pixelSize: 15
            font.weight: Font.DemiBold
            color: Assets.primary
        }
        Label {
            objectName: "signInExplanation"
            text: Texts.signInExplanation()
            font.pixelSize: Assets.calloutSize
            color: Assets.secondary
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
        Label {
            text: Texts.addressLabel()
            font.pixelSize: Assets.captionSize
            font.weight: Font.Medium
            color: Assets.primary
            Layout.topMargin: 4
        }
        TextField {
            id: field
            objectName: "address"
            text: panel.address
            placeholderText: Texts.addressPlaceholder()
            Layout.fillWidth: true
            onTextEdited: panel.address = text
            onAccepted: panel.signIn()
        }
        // The window's one prominent button: filled with the brand colour.
        Button {
            id: signInButton
            objectName: "signInButton"
            text: Texts.signInInBrowser()
            enabled: !panel.addressIsBlank && !panel.appModel.busy
            Layout.fillWidth: true
            Layout.preferredHeight: 32
            onClicked: panel.signIn()

            contentItem: Text {
                text: signInButton.text
                font.pixelSize: 13
                font.weight: Font.Medium
                color: signInButton.enabled ? "white" : Assets.tertiary
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                elide: Text.ElideRight
            }
            background: Rectangle {
                radius: 6
                color: !signInButton.enabled ? Assets.faded(Assets.primary, 0.07)
                                             : signInButton.down ? Qt.darker(Assets.brandNavy, 1.25) : Assets.brandNavy
            }
        }
        RowLayout {
            objectName: "busyRow"
            visible: panel.appModel.busy
            spacing: 6

            Spinner {
                implicitWidth: 14
                implicitHeight: 14
            }
            Label {
                text: Texts.confirmInBrowser()
                font.pixelSize: Assets.captionSize
                color: Assets.secondary
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
        Notice {
            objectName: "problemNotice"
            visible: panel.appModel.problem != null
            icon: "exclamationmark.triangle.fill"
            color: Assets.red
            text: panel.appModel.problem ?? ""
            Layout.fillWidth: true
        }
        Divider {
            Layout.topMargin: 4
            Layout.bottomMargin: 4
        }
        RowLayout {
            Label {
                objectName: "version"
                text: Texts.versionText(panel.appModel.appVersion)
                font.pixelSize: Assets.captionSize
                color: Assets.tertiary
            }
            Item {
                Layout.fillWidth: true
            }
            AbstractButton {
                id: quitLink
                objectName: "quitLink"
                text: Texts.quit()
                contentItem: Text {
                    text: quitLink.text
                    font.pixelSize: Assets.captionSize
                    font.underline: quitLink.hovered
                    color: Assets.link
                }
                hoverEnabled: true
                onClicked: Qt.quit()
            }
        }
    }
}
