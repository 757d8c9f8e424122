// Visibility of the base library's shared symbols. The library is compiled hidden; what carries
// QBX_API can be exported by a deliverable's export list and bound from another deliverable.
#pragma once

#define QBX_API __attribute__((visibility("default")))
