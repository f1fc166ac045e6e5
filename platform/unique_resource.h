// One owner type per kind of handle: it releases what it holds on every path, so no failure
// branch cleans up by hand. A kind is a traits record naming its empty value, what counts as
// held, and the call that releases it; the library's kinds are in owners.h, and the tools and
// test programs declare theirs the same way.
#pragma once

namespace platform {

template <typename Traits>
class UniqueResource {
public:
    using Value = typename Traits::Value;

    UniqueResource() = default;
    explicit UniqueResource(Value value) : value_(value) {}
    UniqueResource(UniqueResource&& other) noexcept : value_(other.Release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    ~UniqueResource() { Reset(); }

    Value Get() const { return value_; }
    bool IsHeld() const { return Traits::IsHeld(value_); }

    // Hands the value over without releasing it; the owner is empty afterwards.
    [[nodiscard]] Value Release() {
        const Value value = value_;
        value_ = Traits::Empty();
        return value;
    }

    // Releases what is held, then holds value.
    void Reset(Value value = Traits::Empty()) {
        if (IsHeld()) Traits::Close(value_);
        value_ = value;
    }

private:
    Value value_ = Traits::Empty();
};

}  // namespace platform
