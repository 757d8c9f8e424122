// Visibility of the PIN pad's shared symbols: the code is compiled hidden, and what carries
// PINPAD_EXPORT is left for the PIN pad library's export list.
#pragma once

#define PINPAD_EXPORT __attribute__((visibility("default")))
// For the private members of an exported class, which stay out of the export list.
#define PINPAD_HIDDEN __attribute__((visibility("hidden")))
