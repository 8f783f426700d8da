#pragma once

#include <QtGlobal>

#include <functional>
#include <type_traits>
#include <utility>

namespace veltra::window {

template <class Signature>
class CallbackSlot;

/// One callback of the window: holds at most one handler. Invoking without a handler does
/// nothing and yields the default result. While the handler runs the slot is empty, so a
/// handler that invokes its own callback gets the default result; installing a handler from
/// inside the running handler is a programming error and stops the program.
template <class R, class... Args>
class CallbackSlot<R(Args...)> {
public:
    void set(std::function<R(Args...)> handler) { handler_ = std::move(handler); }

    [[nodiscard]] bool has_handler() const { return static_cast<bool>(handler_); }

    R invoke(Args... args) {
        std::function<R(Args...)> running = std::move(handler_);
        handler_ = nullptr;
        if (!running) {
            return R();
        }
        if constexpr (std::is_void_v<R>) {
            running(std::forward<Args>(args)...);
            put_back(std::move(running));
        } else {
            R result = running(std::forward<Args>(args)...);
            put_back(std::move(running));
            return result;
        }
    }

private:
    void put_back(std::function<R(Args...)> running) {
        if (handler_) {
            qFatal("Callback Handler set while called");
        }
        handler_ = std::move(running);
    }

    std::function<R(Args...)> handler_;
};

}  // namespace veltra::window
