// GPX2 recombination slot, selected by RECOMBINATION = GPX2. The crossover is
// not built yet; the slot says so through the engine's error routine.
#include "kls/fatal.hpp"
#include "kls/runs.hpp"

namespace kls {

std::int64_t RecombineGPX2() {
    FatalError("GPX2 recombination is not available in this build");
}

}  // namespace kls
