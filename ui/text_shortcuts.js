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
    // The text decides; the key code covers presses whose text is empty or another character
    // (synthetic events, keymaps without a Latin group).
    const from_text = event.text.toLowerCase()
    const letter = "фсмч".includes(from_text) && from_text.length === 1 ? from_text
                 : String.fromCharCode(event.key).toLowerCase()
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
