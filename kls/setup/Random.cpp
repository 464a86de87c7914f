// The engine's subtractive random generator (Knuth's method, lags 55 and 24).
#include "kls/setup/utilities.hpp"

namespace kls {
namespace {

constexpr int32_t kModulus = 2147483647;  // 2^31 - 1

// Holds the 55 lagged values; the two indices start 24 apart and keep that gap.
int32_t RandomTable[55];
int RandomIndex1 = 0;
int RandomIndex2 = 24;
bool RandomSeeded = false;

}  // namespace

void SeedRandom(uint32_t seed) {
    int32_t last = static_cast<int32_t>(seed % static_cast<uint32_t>(kModulus));
    int32_t next = 1;
    RandomTable[0] = last;
    for (int i = 1; i <= 54; i++) {
        // 21 and 55 share no factor, so i = 1..54 visits each slot 1..54 exactly once, while slot
        // 0 holds the seed.
        int j = (21 * i) % 55;
        RandomTable[j] = next;
        // Each new value is the difference of the previous two, brought back into [0, kModulus).
        int32_t fresh = last - next;
        if (fresh < 0)
            fresh += kModulus;
        last = next;
        next = fresh;
    }
    RandomSeeded = true;
    RandomIndex1 = 0;
    RandomIndex2 = 24;
    // Warm up so that nearby seeds give unrelated streams.
    for (int i = 0; i < 165; i++)
        (void)NextRandom();
}

uint32_t NextRandom() {
    // An unseeded generator seeds itself with 7913 on first use.
    if (!RandomSeeded)
        SeedRandom(7913);
    // Both indices step down cyclically through 54..0, so they stay 24 apart.
    RandomIndex1 = RandomIndex1 == 0 ? 54 : RandomIndex1 - 1;
    RandomIndex2 = RandomIndex2 == 0 ? 54 : RandomIndex2 - 1;
    // The difference wraps into [0, 2^31 - 2] and replaces the table entry at RandomIndex1.
    int32_t t = RandomTable[RandomIndex1] - RandomTable[RandomIndex2];
    if (t < 0)
        t += kModulus;
    RandomTable[RandomIndex1] = t;
    return static_cast<uint32_t>(t);
}

// The next NextRandom call reseeds with the default seed.
void ResetRandom() {
    RandomSeeded = false;
    RandomIndex1 = 0;
    RandomIndex2 = 24;
}

}  // namespace kls
