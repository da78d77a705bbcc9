import QtQuick
import QtQuick.Controls.Fusion
import QtQuick.Layouts

// The menu window's content, 340 wide and as high as what it shows: the header, then the sign-in panel
// while no system is connected, else the systems, transfers, notices and the recent activity.
Pane {
    id: menu

    required property QtObject appModel

    width: 340
    padding: 0
    focus: true
    palette.window: Assets.windowBackground
    palette.highlight: Assets.brandNavy

    contentItem: ColumnLayout {
        spacing: 0

        Header {
            objectName: "header"
            appModel: menu.appModel
            Layout.fillWidth: true
        }
        Divider {}
        Loader {
            objectName: "content"
            // Passes the keyboard focus on to the sign-in panel's address field.
            focus: true
            sourceComponent: menu.appModel.systems.length === 0 ? signInPanel : signedInBlock
            Layout.fillWidth: true
        }
    }

    Component {
        id: signInPanel

        SignInPanel {
            appModel: menu.appModel
            focus: true
        }
    }

    Component {
        id: signedInBlock

        ColumnLayout {
            spacing: 0

            ColumnLayout {
                spacing: 12
                Layout.margins: 14
                Layout.fillWidth: true

                Repeater {
                    model: menu.appModel.systems
                    delegate: SystemCard {
                        required property var modelData
                        appModel: menu.appModel
                        connected: modelData
                        Layout.fillWidth: true
                    }
                }
                TransfersRow {
                    objectName: "transfersRow"
                    visible: menu.appModel.transfers.uploading + menu.appModel.transfers.downloading >= 1
                    transfers: menu.appModel.transfers
                    Layout.fillWidth: true
                }
                Banners {
                    appModel: menu.appModel
                    Layout.fillWidth: true
                }
            }
            Divider {}
            ActivityList {
                objectName: "activityList"
                appModel: menu.appModel
                Layout.fillWidth: true
            }
        }
    }
}
