import QtQuick

// The dashed frame with arc corners around a file drop area. Decoration only: no input.
// Each edge holds as many 4-px dashes with 3-px gaps as fit between the 14-px corners,
// centred (an odd leftover pixel after the run).
Item {
    id: zone

    function dash_count(length) { return Math.max(0, Math.floor((Math.max(length - 28, 0) + 3) / 7)) }
    function dash_start(length) {
        const span = Math.max(length - 28, 0)
        return 14 + Math.floor((span - (7 * dash_count(length) - 3)) * 0.5)
    }
    readonly property real horizontal_start: dash_start(width)
    readonly property real vertical_start: dash_start(height)

    component Dash: Rectangle { color: "#38FFFFFF" }

    Repeater {
        objectName: "dropZoneDashTop"
        model: zone.dash_count(zone.width)
        Dash { required property int index; x: zone.horizontal_start + 7 * index; y: 0; width: 4; height: 1 }
    }
    Repeater {
        objectName: "dropZoneDashBottom"
        model: zone.dash_count(zone.width)
        Dash { required property int index; x: zone.horizontal_start + 7 * index; y: zone.height - 1; width: 4; height: 1 }
    }
    Repeater {
        objectName: "dropZoneDashLeft"
        model: zone.dash_count(zone.height)
        Dash { required property int index; x: 0; y: zone.vertical_start + 7 * index; width: 1; height: 4 }
    }
    Repeater {
        objectName: "dropZoneDashRight"
        model: zone.dash_count(zone.height)
        Dash { required property int index; x: zone.width - 1; y: zone.vertical_start + 7 * index; width: 1; height: 4 }
    }
    Repeater {
        model: 4
        Image {
            required property int index
            x: (index === 1 || index === 2) ? zone.width - 14 : 0
            y: index >= 2 ? zone.height - 14 : 0
            width: 14
            height: 14
            source: "qrc:/veltra/icons/drop-zone-corner.svg"
            sourceSize: Qt.size(14, 14)
            rotation: index * 90
            Accessible.role: Accessible.Graphic
        }
    }
}
