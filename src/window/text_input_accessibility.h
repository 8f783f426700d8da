#pragma once

namespace veltra::window {

/// Makes assistive technology see every QML `TextInput` through the launcher's own accessible
/// interface, installed once before any scene is built. Qt Quick's interface hands out a
/// password field's plain text as its value and through its text interface; ours gives a
/// password field no value and only the mask characters, while a plain field reads as before.
/// The role, name and description still come from the input's `Accessible` properties; as Qt
/// Quick hides the `Accessible.name` of a password input, an input may also give its name in a
/// string property `accessible_label`.
void install_text_input_accessibility();

}  // namespace veltra::window
