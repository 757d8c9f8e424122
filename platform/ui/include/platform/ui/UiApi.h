// Export marker of the user-interface layer's shared library.
#pragma once

#if defined(ULVEX_UI_BUILD)
#define ULVEX_UI_API __attribute__((visibility("default")))
#else
#define ULVEX_UI_API
#endif
