// Storage for a process-wide manager that is constant-initialised and never destroyed: buffers
// that other static destructors release at exit still reach a live manager, whatever the order.
#pragma once

namespace QBX {

template <class T>
union CQbxNoDestroy {
    template <class... A>
    constexpr explicit CQbxNoDestroy(A... args) : object(args...) {}
    ~CQbxNoDestroy() {}
    T object;
};

}  // namespace QBX

// An exported manager is then defined as an alias of such storage:
//   QBX_CONSTINIT __attribute__((visibility("hidden"))) CQbxNoDestroy<T> s __asm__("sym")(args);
//   extern T name __attribute__((alias("sym")));
// QBX_CONSTINIT makes clang refuse a storage that would need a static constructor.
#if defined(__clang__)
#define QBX_CONSTINIT [[clang::require_constant_initialization]]
#else
#define QBX_CONSTINIT
#endif
