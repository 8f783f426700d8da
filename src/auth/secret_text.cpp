#include "auth/secret_text.h"

#include <openssl/crypto.h>

#include <nlohmann/json.hpp>

namespace veltra::auth {

void wipe(std::string& text) noexcept {
    // data() points at capacity() + 1 bytes, whether the text lives in the small buffer or
    // on the heap.
    OPENSSL_cleanse(text.data(), text.capacity());
    text.clear();
}

void wipe_json(nlohmann::json& value) noexcept {
    if (value.is_string()) {
        wipe(value.get_ref<std::string&>());
    } else if (value.is_structured()) {
        for (auto& item : value) wipe_json(item);
    }
}

SecretText::SecretText(std::string&& text) noexcept : text_(std::move(text)) {
    wipe(text);
}

SecretText::SecretText(SecretText&& other) noexcept : text_(std::move(other.text_)) {
    wipe(other.text_);
}

SecretText& SecretText::operator=(const SecretText& other) {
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
