import QtQuick
import QtTest
import Veltra

TestCase {
    name: "DropZone"

    Component {
        id: zone_component
        DropZone {}
    }

    function test_dash_layout() {
        const cases = [
            { length: 20, count: 0 }, { length: 32, count: 1, start: 14 }, { length: 39, count: 2, start: 14 },
            { length: 40, count: 2, start: 14 }, { length: 41, count: 2, start: 15 },
            { length: 104, count: 11, start: 15 }, { length: 131, count: 15, start: 14 },
            { length: 300, count: 39, start: 15 },
        ]
        const zone = createTemporaryObject(zone_component, this, { width: 100, height: 100 })
        for (const c of cases) {
            compare(zone.dash_count(c.length), c.count, "count for " + c.length)
            if (c.start !== undefined)
                compare(zone.dash_start(c.length), c.start, "start for " + c.length)
        }
    }

    // The four corners: the built-in arc picture turned a quarter more at each corner, clockwise
    // from the top left.
    function test_corners() {
        const zone = createTemporaryObject(zone_component, this, { width: 300, height: 104 })
        const corners = []
        for (let i = 0; i < zone.children.length; ++i) {
            if (zone.children[i].sourceSize !== undefined)
                corners.push(zone.children[i])
        }
        compare(corners.length, 4)
        const expected = [{ x: 0, y: 0 }, { x: 286, y: 0 }, { x: 286, y: 90 }, { x: 0, y: 90 }]
        for (let i = 0; i < 4; ++i) {
            tryCompare(corners[i], "status", Image.Ready)
            compare(Qt.point(corners[i].x, corners[i].y), Qt.point(expected[i].x, expected[i].y), "corner " + i)
            compare(corners[i].rotation, 90 * i, "rotation of corner " + i)
        }
    }
}
