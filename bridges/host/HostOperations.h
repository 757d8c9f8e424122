// The "func" table of VARNO_Halvinor_Sign: each operation's arguments, the export it calls, its
// output buffer and its "ret" text.
#pragma once
#include <vector>

#include "HostExports.h"
#include "bridges/RequestHandler.h"

namespace hostapp {

// The answer ("ret") of a request whose export was not found at launch: "Funtion is not supported."
inline constexpr long kNotSupportedCode = -411;

// The operations in the order in which "func" is compared, over the given exports.
std::vector<bridge::Operation> signOperations(const SignExports& exports);

}  // namespace hostapp
