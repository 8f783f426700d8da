.pragma library

// Positions in a text by character (code point). QML strings and the positions of a text input
// count UTF-16 units, where a character above U+FFFF takes two; a lone surrogate counts as one
// character of its own.

/// Whether a character of two units (a surrogate pair) begins at `unit`.
function pair_at(text, unit) {
    if (unit < 0 || unit + 1 >= text.length)
        return false
    const high = text.charCodeAt(unit)
    const low = text.charCodeAt(unit + 1)
    return high >= 0xD800 && high <= 0xDBFF && low >= 0xDC00 && low <= 0xDFFF
}

/// The number of characters before `unit` (all of them when `unit` is the text's length).
function point_of(text, unit) {
    let point = 0
    for (let at = 0; at < unit && at < text.length; at += pair_at(text, at) ? 2 : 1)
        ++point
    return point
}

/// The unit where character `point` begins (the text's length past its last character).
function unit_of(text, point) {
    let at = 0
    for (let k = 0; k < point && at < text.length; ++k)
        at += pair_at(text, at) ? 2 : 1
    return at
}

function count(text) {
    return point_of(text, text.length)
}

/// Whether `unit` lies between the two halves of one character.
function inside_pair(text, unit) {
    return pair_at(text, unit - 1)
}
