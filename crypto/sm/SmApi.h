// Visibility of the SM algorithms' exported functions. The library is compiled hidden; what carries
// SM_API is exported by the deliverable (the token library) that links it.
#pragma once

#define SM_API __attribute__((visibility("default")))
