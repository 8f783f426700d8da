import QtQuick

// Whether a focused item (a text input, a control's activation area) is waiting, disabled, for
// its focus: Qt parks the active focus of an item that turns disabled (a busy form) on its focus
// scope and gives it back once the item is enabled again. What the item shows for its focus
// stays meanwhile, unless the focus moves on to something else.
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
