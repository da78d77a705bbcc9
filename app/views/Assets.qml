pragma Singleton
import QtQuick

// The application's own pictures and colours, and the one table from the names of the system symbols the
// views use to the pictures shipped with the program.
QtObject {
    readonly property color brandNavy: "#1b365d"

    readonly property url menuBarIcon: Qt.resolvedUrl("assets/MenuBarIcon.svg")
    readonly property url ormvaleMark: Qt.resolvedUrl("assets/OrmvaleMark.svg")

    // The desktop's standard colours as the views name them.
    readonly property color red: "#d7372f"
    readonly property color green: "#2f9e4f"
    readonly property color orange: "#e07b16"
    readonly property color primary: "#1d1d1f"
    readonly property color secondary: "#6e6e73"
    readonly property color tertiary: "#9a9a9f"
    readonly property color quaternaryFill: "#dcdce0"
    readonly property color windowBackground: "#f7f7f8"
    readonly property color link: "#1f5fbf"

    // Font sizes of the text styles.
    readonly property int captionSize: 11
    readonly property int calloutSize: 12

    readonly property var symbols: ({
        "arrow.down": "symbols/arrow.down.svg",
        "arrow.down.circle": "symbols/arrow.down.circle.svg",
        "arrow.down.circle.fill": "symbols/arrow.down.circle.fill.svg",
        "arrow.triangle.2.circlepath": "symbols/arrow.triangle.2.circlepath.svg",
        "arrow.up": "symbols/arrow.up.svg",
        "arrow.up.circle": "symbols/arrow.up.circle.svg",
        "character.cursor.ibeam": "symbols/character.cursor.ibeam.svg",
        "doc.on.doc": "symbols/doc.on.doc.svg",
        "exclamationmark.icloud": "symbols/exclamationmark.icloud.svg",
        "exclamationmark.triangle.fill": "symbols/exclamationmark.triangle.fill.svg",
        "externaldrive.fill.badge.icloud": "symbols/externaldrive.fill.badge.icloud.svg",
        "folder": "symbols/folder.svg",
        "folder.badge.plus": "symbols/folder.badge.plus.svg",
        "gearshape": "symbols/gearshape.svg",
        "hand.raised": "symbols/hand.raised.svg",
        "magnifyingglass": "symbols/magnifyingglass.svg",
        "person.crop.circle.badge.exclamationmark": "symbols/person.crop.circle.badge.exclamationmark.svg",
        "safari": "symbols/safari.svg",
        "square.and.pencil": "symbols/square.and.pencil.svg",
        "trash": "symbols/trash.svg"
    })

    function symbol(name) {
        if (!(name in symbols)) {
            console.warn("No picture for the symbol " + name);
            return "";
        }
        return Qt.resolvedUrl(symbols[name]);
    }

    // The colour with the given opacity.
    function faded(colour, opacity) {
        return Qt.rgba(colour.r, colour.g, colour.b, opacity);
    }
}
