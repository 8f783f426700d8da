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
}
