// The token library exports the SM4 record functions its crypto layer names, and no name that is
// OpenSSL's own: a program that links OpenSSL as well must keep getting OpenSSL's SM4.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TokenExports, Sm4RecordFunctionsButNotOpenSslNames) {
    void* token = dlopen(TOKEN_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(token, nullptr) << dlerror();
    for (const char* name : {"sm4_init_key", "sm4_ecb_cipher", "sm4_cbc_cipher", "OpenSSL_add_sm4_cipher", "T1"})
        EXPECT_NE(dlsym(token, name), nullptr) << name;
    // dlsym on the handle searches the library's dependencies too, libcrypto among them: only a
    // definition of the library itself would be a fault.
    for (const char* name : {"EVP_sm4_ecb", "EVP_sm4_cbc"}) {
        void* found = dlsym(token, name);
        Dl_info info{};
        if (found && dladdr(found, &info)) EXPECT_EQ(std::string(info.dli_fname).find("J6Token"), std::string::npos) << name;
    }
    dlclose(token);
}

}  // namespace
