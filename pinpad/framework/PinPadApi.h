// Export marker of the dialog framework's classes (the library is built with hidden visibility).
#pragma once

#define J6PINPAD_API __attribute__((visibility("default")))
