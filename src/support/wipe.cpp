#include "support/wipe.h"

#include <openssl/crypto.h>

#include <nlohmann/json.hpp>

namespace veltra {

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

}  // namespace veltra
