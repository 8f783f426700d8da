import QtQuick
import "code_points.js" as CodePoints

// What a password input shows: one mask per character of its text, where Qt Quick's input
// draws one per UTF-16 unit (two for a character above U+FFFF). Lay it over the input, which
// keeps the text, the editing, the focus and the clipboard rules and draws nothing itself.
// This draws the masks, the selection and the caret; places the caret and the selection from
// the pointer by character; and keeps the caret from stopping inside a character, which the
// input's own moves over its masks would do.
Item {
    id: echo

    required property TextInput input
    property color color: "#F2F2F4"
    property color selection_color: "#6550B3"
    /// The width of one mask: each has the same advance.
    readonly property real advance: metrics.advanceWidth
    /// How far the masks are scrolled left to keep the caret in view.
    property real scroll: 0

    readonly property int length: CodePoints.count(input.text)
    readonly property int caret: CodePoints.point_of(input.text, input.cursorPosition)
    readonly property int selection_start: CodePoints.point_of(input.text, input.selectionStart)
    readonly property int selection_end: CodePoints.point_of(input.text, input.selectionEnd)
    property bool caret_on: true
    property int last_position: 0

    /// Delete takes the whole character after the caret, where the input alone would take only
    /// the first half of a pair. Answers whether the press was used.
    function delete_forward(event) {
        const at = input.cursorPosition
        if (!event.matches(StandardKey.Delete) || input.selectionStart !== input.selectionEnd ||
                !CodePoints.pair_at(input.text, at))
            return false
        input.remove(at, at + 2)
        return true
    }

    /// The input's position of the mask boundary nearest to `x`.
    function position_at(x) {
        const point = Math.round((x + scroll) / Math.max(advance, 1))
        return CodePoints.unit_of(input.text, Math.max(0, Math.min(length, point)))
    }

    function follow() {
        const caret_width = Math.max(1, input.cursorRectangle.width)
        const content = length * advance + caret_width
        const caret_x = caret * advance
        let to = scroll
        if (content <= width) {
            to = 0
        } else {
            if (caret_x - to > width - caret_width)
                to = caret_x - width + caret_width
            else if (caret_x < to)
                to = caret_x
            to = Math.max(0, Math.min(to, content - width))
        }
        scroll = to
    }

    clip: true
    onLengthChanged: follow()
    onWidthChanged: follow()
    onAdvanceChanged: follow()
    onCaretChanged: {
        follow()
        caret_on = true
        if (blink.running)
            blink.restart()
    }

    TextMetrics {
        id: metrics
        font: echo.input.font
        text: "\u25CF"
    }

    Connections {
        target: echo.input
        // A move over the masks may stop between the halves of a pair: it goes on past them.
        function onCursorPositionChanged() {
            const at = echo.input.cursorPosition
            if (CodePoints.inside_pair(echo.input.text, at)) {
                const to = at < echo.last_position ? at - 1 : at + 1
                if (echo.input.selectionStart !== echo.input.selectionEnd)
                    echo.input.moveCursorSelection(to, TextInput.SelectCharacters)
                else
                    echo.input.cursorPosition = to
                return
            }
            echo.last_position = at
        }
    }

    Rectangle {
        visible: echo.selection_end > echo.selection_start
        x: echo.selection_start * echo.advance - echo.scroll
        y: echo.input.cursorRectangle.y
        width: (echo.selection_end - echo.selection_start) * echo.advance
        height: echo.input.cursorRectangle.height
        color: echo.selection_color
    }

    Text {
        objectName: "passwordMasks"
        x: -echo.scroll
        height: echo.height
        verticalAlignment: Text.AlignVCenter
        font: echo.input.font
        color: echo.color
        text: "\u25CF".repeat(echo.length)
    }

    Rectangle {
        visible: echo.input.activeFocus && echo.caret_on
        x: echo.caret * echo.advance - echo.scroll
        y: echo.input.cursorRectangle.y
        width: Math.max(1, echo.input.cursorRectangle.width)
        height: echo.input.cursorRectangle.height
        color: echo.color
    }

    Timer {
        id: blink
        interval: Math.max(Qt.styleHints.cursorFlashTime / 2, 1)
        running: echo.input.activeFocus && Qt.styleHints.cursorFlashTime > 0
        repeat: true
        onTriggered: echo.caret_on = !echo.caret_on
    }

    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.IBeamCursor
        onPressed: (mouse) => {
            echo.input.forceActiveFocus(Qt.MouseFocusReason)
            const at = echo.position_at(mouse.x)
            if (mouse.modifiers & Qt.ShiftModifier)
                echo.input.moveCursorSelection(at, TextInput.SelectCharacters)
            else
                echo.input.cursorPosition = at
        }
        onPositionChanged: (mouse) => {
            if (pressed)
                echo.input.moveCursorSelection(echo.position_at(mouse.x), TextInput.SelectCharacters)
        }
        onDoubleClicked: echo.input.selectAll()
    }
}
