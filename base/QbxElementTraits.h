// Element traits of the containers (hash, comparison, storing and dropping an element) and the
// opaque position type through which their owners walk them.
#pragma once
#include <cstdint>
#include <type_traits>

namespace QBX {

struct __POSITION {};
typedef __POSITION* POSITION;

// Plain traits: a key's hash is its value truncated to 32 bits; elements compare by value;
// storing is assignment and dropping does nothing else.
template <class T>
struct CElementTraits {
    typedef const T& INARGTYPE;
    typedef T& OUTARGTYPE;

    static uint32_t Hash(const T& element) {
        if constexpr (std::is_pointer<T>::value)
            return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(element));
        else
            return static_cast<uint32_t>(element);
    }
    static bool CompareElements(const T& a, const T& b) { return a == b; }
    static void CopyElement(T& stored, const T& value) { stored = value; }
    static void CopyOut(const T& stored, OUTARGTYPE out) { out = stored; }
    static void RelinquishElement(T&) {}
};

}  // namespace QBX
