#pragma once
// Text that holds a password, token, code or permit: its buffer is overwritten with zeros
// before it is released, on every path.

#include <string>
#include <string_view>

#include "support/wipe.h"

namespace veltra::auth {

/// An owned text that wipes its buffer when it is replaced, moved from or destroyed.
class SecretText {
public:
    SecretText() = default;
    explicit SecretText(std::string_view text) : text_(text) {}
    explicit SecretText(std::string&& text) noexcept;
    SecretText(const SecretText& other) : text_(other.text_) {}
    SecretText(SecretText&& other) noexcept;
    SecretText& operator=(const SecretText& other);
    SecretText& operator=(SecretText&& other) noexcept;
    ~SecretText() { wipe(text_); }

    [[nodiscard]] std::string_view view() const noexcept { return text_; }
    [[nodiscard]] const std::string& str() const noexcept { return text_; }
    [[nodiscard]] bool empty() const noexcept { return text_.empty(); }
    [[nodiscard]] std::size_t size() const noexcept { return text_.size(); }
    void clear() noexcept { wipe(text_); }

    bool operator==(const SecretText& other) const { return text_ == other.text_; }

private:
    std::string text_;
};

}  // namespace veltra::auth
