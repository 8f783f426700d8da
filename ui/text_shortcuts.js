.pragma library

// The Russian-layout shortcuts of every text input of the window: Ctrl with ф, с, м or ч (the
// A, C, V and X keys; upper case with Caps Lock) select all, copy, paste and cut like their
// Latin shortcuts; Shift or Alt make them plain keys. Cut on a read-only input copies the
// selection and leaves the text, as Qt's own cut would do nothing there. Answers whether the
// press was used; nothing is used while `usable` is false.
function cyrillic_shortcut(event, input, usable) {
    if (!usable)
        return false
    const modifiers = event.modifiers
    if (!(modifiers & Qt.ControlModifier) || (modifiers & Qt.AltModifier) || (modifiers & Qt.ShiftModifier))
        return false
    // The press's text decides, never its key code. X11 keymaps give the letter with Ctrl held
    // when Russian is their only group; with a Latin group too, the press arrives as the Latin
    // key with a control character as its text, and the input's own shortcut takes it.
    const letter = event.text.length === 1 ? event.text.toLowerCase() : ""
    switch (letter) {
    case "ф": input.selectAll(); return true
    case "с": input.copy(); return true
    case "м": input.paste(); return true
    case "ч":
        if (input.readOnly)
            input.copy()
        else
            input.cut()
        return true
    default: return false
    }
}
