#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <span>

namespace morvit_link {

// Up to N values kept in place, in the order added: for the few pen samples
// one datagram carries, without a heap allocation per datagram. Adding past N
// is a programming error and aborts.
template <class T, std::size_t N>
class FixedList {
public:
    using value_type = T;
    using const_iterator = const T*;
    using iterator = const T*;

    static constexpr std::size_t capacity = N;

    void push_back(const T& value) {
        if (count_ == N) {
            std::fputs("FixedList: more values than its capacity\n", stderr);
            std::abort();
        }
        items_[count_++] = value;
    }
    void clear() { count_ = 0; }

    std::size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    const T& operator[](std::size_t i) const { return items_[i]; }
    const T& front() const { return items_[0]; }
    const T& back() const { return items_[count_ - 1]; }
    const T* begin() const { return items_.data(); }
    const T* end() const { return items_.data() + count_; }
    std::span<const T> span() const { return {items_.data(), count_}; }

    // Equal when they hold equal values in the same order; compares with any
    // contiguous run of T, a std::vector included.
    friend bool operator==(const FixedList& a, std::span<const T> b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }
    friend bool operator==(const FixedList& a, const FixedList& b) { return a == b.span(); }

private:
    std::array<T, N> items_{};
    std::size_t count_ = 0;
};

}  // namespace morvit_link
