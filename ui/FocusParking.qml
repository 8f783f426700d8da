import QtQuick

// Whether a focused text input is waiting, disabled, for its focus: Qt parks the active focus of
// an input that turns disabled (a busy form) on its focus scope and gives it back once the input
// is enabled again. The input's frame keeps its focus width meanwhile, unless the focus moves
// on to something else.
Item {
    id: parking

    required property Item watched
    property bool parked: false

    /// Whether `scope` is `item` or one of its ancestors.
    function holds(scope, item) {
        for (let at = item; at; at = at.parent) {
            if (at === scope)
                return true
        }
        return false
    }

    readonly property bool focused: watched.activeFocus
    readonly property bool usable: watched.enabled
    onFocusedChanged: parked = !watched.activeFocus && !watched.enabled
    onUsableChanged: if (watched.enabled) parked = false

    Connections {
        id: focus_watch
        target: parking.parked ? parking.watched.Window.window : null
        function onActiveFocusItemChanged() {
            if (!parking.holds(focus_watch.target.activeFocusItem, parking.watched))
                parking.parked = false
        }
    }
}
