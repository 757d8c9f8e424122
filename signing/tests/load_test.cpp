// The installed library as a client loads it, with no monitor and so no key: the exports answer
// "no key" without touching the caller's buffer, and the process then exits through the loader's
// destructor (closing the module it loaded), which the sanitizer build checks.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "TestRoot.h"
#include "platform/Paths.h"

namespace {

using SignFn = long (*)(char*, long, long, const char*, char*, unsigned int);

TEST(InstalledLibrary, NoKeyGivesMinus102AndLeavesTheBufferAlone) {
    ulvex::test::TestRoot root;
    ulvex::test::installBuild(root.path());
    void* library = dlopen((ulvex::paths::installDir() + "/libUlvexVARNOHVR.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const char* name : {"GMUsbKeySign", "GMUsbKeySign_PubKey"}) {
        SCOPED_TRACE(name);
        auto sign = reinterpret_cast<SignFn>(dlsym(library, name));
        ASSERT_NE(sign, nullptr);
        char subject[] = "CN=nobody";
        char out[64];
        std::memset(out, 'z', sizeof out);
        EXPECT_EQ(sign(subject, 2, 1, "text<list name=\"_tavo_key_display\"></list>", out, sizeof out), -102);
        EXPECT_EQ(std::string(out, sizeof out), std::string(sizeof out, 'z'));
    }
    // Only the two sign entries are exported.
    EXPECT_EQ(dlsym(library, "X_ToKenErrToQELB"), nullptr);
}

}  // namespace
