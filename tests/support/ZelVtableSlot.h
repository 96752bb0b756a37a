// The table slot of a virtual member function, read from a pointer to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zeltest {

// A pointer to a virtual member holds 1 plus the member's byte offset in the
// table (the Itanium C++ ABI used on Linux). The slot number, or -1 for a
// non-virtual member.
template <class MemberPointer>
long slotOf(MemberPointer member) {
    struct Representation {
        std::uintptr_t pointer;
        std::ptrdiff_t adjustment;
    };
    static_assert(sizeof(MemberPointer) == sizeof(Representation));
    Representation representation;
    std::memcpy(&representation, &member, sizeof representation);
    if (representation.pointer % sizeof(void*) != 1)
        return -1;
    return static_cast<long>((representation.pointer - 1) / sizeof(void*));
}

}  // namespace zeltest
