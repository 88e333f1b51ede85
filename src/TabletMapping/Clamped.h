#pragma once

namespace tablet_mapping {

// A field whose construction and every assignment pass through Clamp, so the
// stored value always satisfies the field's rule.
template <class T, T (*Clamp)(T)>
class Clamped {
public:
    // Implicit on purpose: assigning a raw value clamps it.
    Clamped(T value) : value_(Clamp(value)) {}  // NOLINT(google-explicit-constructor)

    Clamped& operator=(T value) {
        value_ = Clamp(value);
        return *this;
    }

    const T& value() const { return value_; }
    operator const T&() const { return value_; }  // NOLINT(google-explicit-constructor)

    bool operator==(const Clamped&) const = default;
    // Compares with the stored value; without it a raw operand would be clamped first.
    bool operator==(const T& other) const { return value_ == other; }

private:
    T value_;
};

}  // namespace tablet_mapping
