// The scratch root of a fuzz target whose code reaches files, sockets and preferences: everything
// lies under $ULVEX_ROOT (the home folder too), and a target run without one stops at once.
#pragma once
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

inline void UseFuzzRoot(const char* target) {
    const char* root = std::getenv("ULVEX_ROOT");
    if (!root || !*root) {
        std::fprintf(stderr, "%s: set ULVEX_ROOT to a scratch folder\n", target);
        std::exit(1);
    }
    const std::string home = std::string(root) + "/home";
    ::mkdir(home.c_str(), 0700);
    ::setenv("HOME", home.c_str(), 1);
}
