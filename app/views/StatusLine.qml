import QtQuick
import Ormvale.Views
import QtQuick.Controls.Fusion
import QtQuick.Layouts

// The one line under the title: a dot in the colour of the overall state, or a spinner while files
// move, and the state in words.
RowLayout {
    id: line

    required property var overall
    required property var transfers
    required property date now

    readonly property bool syncing: overall.state === "syncing"
    readonly property var stateColours: ({
        "upToDate": Assets.green,
        "notSignedIn": Assets.secondary,
        "offline": Assets.orange,
        "signedOut": Assets.red,
        "updateRequired": Assets.orange
    })

    spacing: 5

    Spinner {
        objectName: "spinner"
        visible: line.syncing
    }
    Rectangle {
        objectName: "stateDot"
        visible: !line.syncing
        color: line.stateColours[line.overall.state] ?? Assets.secondary
        implicitWidth: 7
        implicitHeight: 7
        radius: 3.5
    }
    Label {
        objectName: "statusText"
        text: Texts.statusLine(line.overall, line.transfers, line.now)
        font.pixelSize: Assets.captionSize
        color: Assets.secondary
        // Some states read longer in German than the line is wide; they go on in a second line.
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
}
