// Cross-user tests: a forked child that runs as the unprivileged account 65534.
#pragma once
#include <functional>
#include <string>

namespace ulvex {
namespace test {

constexpr unsigned kNobody = 65534;

// Runs body in a forked child as uid and gid 65534 with no supplementary groups; its exit status
// (body's result), or 100 when the child could not become that account (the test must fail then,
// never skip), or -1 when it did not exit normally.
// The child is a fork of a process that may run other threads: body must not take a lock that one of
// them could hold (settings, trace), so build paths and data before the call.
int runAsNobody(const std::function<int()>& body);

// Lets that account reach the sockets inside a private test root (root and its tmp folder 0711),
// so that what refuses it is the monitor, not the folders.
void openRootForNobody(const std::string& root);

}  // namespace test
}  // namespace ulvex
