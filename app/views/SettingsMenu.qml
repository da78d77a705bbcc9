import QtQuick
import Ormvale.Views
import QtQuick.Controls.Fusion
import QtQuick.Layouts

// The gear and its menu: the login item, one sign-out per system, the version and Quit.
ToolButton {
    id: settings

    required property QtObject appModel

    objectName: "settingsButton"
    flat: true
    padding: 4
    contentItem: Symbol {
        symbol: "gearshape"
        size: 14
        color: Assets.secondary
    }
    onClicked: menu.visible ? menu.close() : menu.popup(settings, settings.width - menu.width, settings.height)

    Shortcut {
        sequence: StandardKey.Quit
        onActivated: Qt.quit()
    }

    Menu {
        id: menu
        objectName: "settingsMenu"

        // As wide as its widest item, so that no item is cut (the German ones are the longer), but never
        // wider than the window it opens in.
        readonly property real widestItem: {
            let widest = 0;
            for (let index = 0; index < count; ++index) {
                const item = itemAt(index);
                if (item)
                    widest = Math.max(widest, item.implicitWidth);
            }
            return widest + leftPadding + rightPadding;
        }
        width: Math.min(Math.max(implicitWidth, widestItem), settings.Window.width - 16)

        MenuItem {
            objectName: "openAtLogin"
            text: Texts.openAtLogin()
            checkable: true
            checked: settings.appModel.launchesAtLogin
            onToggled: settings.appModel.setLaunchesAtLogin(checked)
        }
        MenuSeparator {}
        MenuItem {
            objectName: "version"
            text: Texts.versionText(settings.appModel.appVersion)
            enabled: false
        }
        MenuSeparator {}
        MenuItem {
            objectName: "quit"
            text: Texts.quit()
            onTriggered: Qt.quit()
        }
    }

    // The sign-out buttons go between the first separator and the version, one per system in order.
    Instantiator {
        model: settings.appModel.systems
        delegate: MenuItem {
            required property var modelData
            objectName: "signOut"
            text: Texts.signOut(modelData.system)
            onTriggered: settings.appModel.startSignOut(modelData.domainId)
        }
        onObjectAdded: (index, item) => menu.insertItem(2 + index, item)
        onObjectRemoved: (index, item) => menu.removeItem(item)
    }
}
