.pragma library
// Waits of the window roads that say, when they fail, what the window showed last: the
// account page and error, the add-ons and profile status lines, and an open message dialog.

function seen(logic) {
    let text = "page " + logic.auth_page + ", account error \"" + logic.auth_error + "\", add-ons \"" +
        logic.addons_status_text + "\", profile \"" + logic.profile_status_text + "\""
    if (logic.message_visible)
        text += ", message \"" + logic.message_title + "\": \"" + logic.message_text + "\""
    return text
}

/// Processes events (the test's own `wait`) until `done()` holds, up to `limit_ms`; then fails
/// the test with `what` and what the window showed last.
function wait_for(test, logic, done, limit_ms, what) {
    const deadline = Date.now() + limit_ms
    while (!done() && Date.now() < deadline)
        test.wait(20)
    test.verify(done(), what + " within " + limit_ms + " ms (" + seen(logic) + ")")
}
