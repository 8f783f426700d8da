import QtQuick

// The one activation behaviour of every button, link, check box, tile and icon of the window.
// Put it as a child of the element it activates; it fills that element. It is the element's
// key scope (reached by Tab) with a pointer area above it, and it draws nothing.
//
// The element is activated (`activated`) by a click; by Return, Enter or Space pressed and then
// released while it has keyboard focus (a held key activates once, on its real release; a
// release without a press here does nothing, so does a press whose focus moved away); and by the
// accessibility default action, which the host forwards to `default_action()`. A click never
// moves keyboard focus. The focus mark (`focus_ring`) shows only after keyboard use: a left
// press on the focused element hides it until the next key press on it or until it loses focus.
// Focus that Qt only parks while the element is disabled, and gives back once it is enabled
// again, is not a loss: the mark stays hidden across it.
// While `active` is false the element ignores pointer, keys and accessibility, leaves the Tab
// order and shows no hover, press or focus mark.
Item {
    id: area

    property bool active: true
    property bool key_held: false
    property bool pointer_focus: false
    property alias cursor_shape: pointer.cursorShape
    readonly property bool hovered: active && pointer.containsMouse
    readonly property bool pressed: active && (pointer.pressed || key_held)
    readonly property bool focus_ring: active && activeFocus && !pointer_focus

    signal activated()

    /// The accessibility default action of the host.
    function default_action() {
        if (active)
            activated()
    }

    function is_activation_key(key) {
        return key === Qt.Key_Return || key === Qt.Key_Enter || key === Qt.Key_Space
    }

    anchors.fill: parent
    enabled: active
    activeFocusOnTab: true

    onActiveFocusChanged: {
        if (!activeFocus) {
            key_held = false
            // Qt takes the focus of an item that turns disabled after the item already reads
            // disabled; the parking watch below ends the flag if the focus then moves on.
            if (enabled)
                pointer_focus = false
        }
    }

    FocusParking {
        watched: area
        onParkedChanged: if (!parked && !area.activeFocus) area.pointer_focus = false
    }

    Keys.onPressed: (event) => {
        pointer_focus = false
        event.accepted = is_activation_key(event.key)
        if (event.accepted)
            key_held = true  // auto-repeated presses only keep it set
    }
    Keys.onReleased: (event) => {
        if (!is_activation_key(event.key)) {
            event.accepted = false
        } else if (event.isAutoRepeat) {
            event.accepted = key_held
        } else if (key_held) {
            key_held = false
            event.accepted = true
            activated()
        } else {
            event.accepted = false
        }
    }

    MouseArea {
        id: pointer
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onPressed: (mouse) => {
            if (mouse.button === Qt.LeftButton)
                area.pointer_focus = area.activeFocus
        }
        onClicked: area.activated()
    }
}
