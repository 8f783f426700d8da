/*
 * Wipes both the text being replaced and the one moved from, since moving a short std::string
 * copies its characters instead of handing over a buffer.
 */
#include "auth/secret_text.h"

namespace veltra::auth {

SecretText::SecretText(std::string&& text) noexcept : text_(std::move(text)) {
    wipe(text);
}

SecretText::SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) {
    wipe(other.text_);
}

SecretText& SecretText::operator=(const SecretText& other) {
    // Without this test, self-assignment would wipe the text it is about to copy.
    if (this != &other) {
        wipe(text_);
        text_ = other.text_;
    }
    return *this;
}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
    if (this != &other) {
        wipe(text_);
        text_ = std::move(other.text_);
        wipe(other.text_);
    }
    return *this;
}

}  // namespace veltra::auth
