// Child processes of a test that end with it: a daemon started by a test that then crashes would
// otherwise live on and hold the test runner's output open.
#pragma once
#include <sys/types.h>

namespace ulvex {
namespace test {

// Starts program with argv and envp (environ when null) as a child that the kernel kills when this
// process ends. Returns the child's pid, or -1 when it could not be started.
pid_t spawnTied(const char* program, char* const argv[], char* const envp[] = nullptr);

}  // namespace test
}  // namespace ulvex
