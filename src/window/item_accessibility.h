#pragma once

namespace veltra::window {

/// Makes assistive technology see the window's text inputs, buttons, links and check boxes
/// through the launcher's own accessible interfaces, installed once before any scene is built.
/// The role, name and description still come from each item's `Accessible` properties.
///
/// Text inputs: Qt Quick's interface hands out a password field's plain text as its value and
/// through its text interface; ours gives a password field no value and only the mask
/// characters, while a plain field reads as before. As Qt Quick hides the `Accessible.name` of
/// a password input, an input may also give its name in a string property `accessible_label`.
/// Offsets (selection, caret, character ranges) count characters, code points, as the Linux
/// accessibility bus does; the input's own positions count UTF-16 units and are mapped. A
/// password's masks, one per character, lie where the input's `echo` item draws them.
/// A request to set the value of an enabled input is an edit: the text is replaced (also in a
/// read-only input) and the input's `textEdited` is raised.
///
/// Buttons, links and check boxes: Qt Quick 6.4 reports no disabled state for its items, so a
/// busy or not permitted control would read as usable; ours reads as disabled while the item is
/// not enabled, and otherwise answers as Qt Quick does (children, states, default actions).
void install_item_accessibility();

}  // namespace veltra::window
