import QtQuick
import Ormvale.Views
import QtQuick.Layouts

// Up to three notices, always in this order: the update, the ended sign-in, the last problem.
ColumnLayout {
    id: banners

    required property QtObject appModel

    readonly property var update: appModel.update
    // Null, or the button that signs the first signed-out system in again.
    readonly property var signInAgainAction: {
        const system = appModel.signedOutSystem;
        if (!system) {
            return null;
        }
        return {
            "title": Texts.signInAgain(),
            "run": () => banners.appModel.startSignInAgain(system.domainId)
        };
    }
    readonly property var downloadAction: update.download ? {
        "title": Texts.download(),
        "run": () => banners.appModel.openUpdate()
    } : null

    // Read from the model, not from the notices: a child of a hidden layout reads as hidden itself, so
    // once every notice was gone none could come back.
    readonly property bool showsUpdate: update.state !== "current"
    readonly property bool showsSignedOut: appModel.overall.state === "signedOut"
    readonly property bool showsProblem: appModel.problem != null

    spacing: 12
    visible: showsUpdate || showsSignedOut || showsProblem

    Notice {
        id: updateNotice
        objectName: "updateNotice"
        readonly property bool available: banners.update.state === "available"
        visible: banners.showsUpdate
        icon: available ? "arrow.down.circle.fill" : "exclamationmark.triangle.fill"
        color: available ? Assets.brandNavy : Assets.orange
        text: available ? Texts.updateAvailableText(banners.update.version) : Texts.updateRequired()
        action: banners.downloadAction
        Layout.fillWidth: true
    }
    Notice {
        id: signedOutNotice
        objectName: "signedOutNotice"
        visible: banners.showsSignedOut
        icon: "person.crop.circle.badge.exclamationmark"
        color: Assets.red
        text: Texts.signInEnded()
        action: banners.signInAgainAction
        Layout.fillWidth: true
    }
    Notice {
        id: problemNotice
        objectName: "problemNotice"
        visible: banners.showsProblem
        icon: "exclamationmark.triangle.fill"
        color: Assets.red
        text: banners.appModel.problem ?? ""
        Layout.fillWidth: true
    }
}
