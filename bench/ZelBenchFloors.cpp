// The floors' out-of-line parts: an empty function and an object to call.
#include "ZelBenchFloors.h"

namespace nxzel::bench {

void zelEmptyCall() noexcept {
    // Keeps the function from being known as one without effects.
    asm volatile("");
}

IZelFloorObject& zelFloorObject() {
    static CZelFloorObject<4 * sizeof(void*)> object;
    return object;
}

}  // namespace nxzel::bench
