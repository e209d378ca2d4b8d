// Deterministic filler bytes for generated files: the same seed always
// gives the same bytes, so their digests stay stable between runs.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace devsite {

// Fills `n` bytes at `out` from the xorshift state `x`, which moves on.
inline void pseudo_random_fill(char* out, size_t n, std::uint64_t& x) {
    for (size_t k = 0; k < n; k += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(out + k, &x, std::min<size_t>(8, n - k));
    }
}

}  // namespace devsite
