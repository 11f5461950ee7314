// The fuzz input as a stream of choices. Reading past the end yields zeros,
// so every input, however short, is a complete program of calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

namespace fuzz {

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    bool Empty() const { return pos_ >= size_; }

    std::uint8_t U8() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::uint16_t U16() { return static_cast<std::uint16_t>(U8() | (U8() << 8)); }
    std::uint32_t U32() { return static_cast<std::uint32_t>(U16()) | (static_cast<std::uint32_t>(U16()) << 16); }
    bool Bool() { return (U8() & 1) != 0; }

    // One of `values`, or, one step past the list, any 32-bit number: listed
    // values stay likely while nothing is out of reach.
    std::uint32_t Pick(std::initializer_list<std::uint32_t> values) {
        const std::size_t i = U8() % (values.size() + 1);
        return i < values.size() ? values.begin()[i] : U32();
    }

    // Raw bytes for a copy; fewer than asked when the input runs out.
    std::size_t Bytes(void* out, std::size_t wanted) {
        const std::size_t n = wanted < size_ - pos_ ? wanted : size_ - pos_;
        if (n > 0) std::memcpy(out, data_ + pos_, n);
        pos_ += n;
        return n;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

}  // namespace fuzz
