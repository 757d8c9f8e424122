// TEMP until rooms: the token library's public header at its present place.
#pragma once
#include "../../../UlvexToken/BankSignTypes.h"
