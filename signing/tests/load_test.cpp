// The installed library as a client loads it, with no monitor and so no key: the exports answer
// "no key" without touching the caller's buffer, the exports that need no key answer as for any
// host, and the process then exits through the loader's destructor (closing the module it
// loaded), which the sanitizer build checks.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "TestRoot.h"
#include "language/HVRLocalized.h"
#include "platform/Paths.h"

namespace {

using SignFn = long (*)(char*, long, long, const char*, char*, unsigned int);
using TextFn = long (*)(char*);
using NoArgFn = long (*)();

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
    EXPECT_EQ(dlsym(library, "X_ToKenErrToQELB"), nullptr);
}

class InstalledExports : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_root = new ulvex::test::TestRoot();
        ulvex::test::installBuild(s_root->path());
        s_library = dlopen((ulvex::paths::installDir() + "/libUlvexVARNOHVR.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    static void TearDownTestSuite() {
        delete s_root;
        s_root = nullptr;
    }
    void SetUp() override { ASSERT_NE(s_library, nullptr) << dlerror(); }
    template <class F>
    static F Fn(const char* name) {
        auto f = reinterpret_cast<F>(dlsym(s_library, name));
        EXPECT_NE(f, nullptr) << name;
        return f;
    }
    // A text export's output in a buffer of 'z's: what it wrote up to and with its NUL, and that
    // nothing after that NUL was touched.
    static std::string Written(const char* buffer, size_t size) {
        const size_t n = strnlen(buffer, size);
        EXPECT_LT(n, size);
        for (size_t i = n + 1; i < size; ++i) EXPECT_EQ(buffer[i], 'z') << "byte " << i;
        return std::string(buffer, n);
    }
    static std::string StoredWarning() { return HVRLocalized::GetValue(std::string("WarningMsg")).value_or("<nil>"); }

    static ulvex::test::TestRoot* s_root;
    static void* s_library;
};
ulvex::test::TestRoot* InstalledExports::s_root = nullptr;
void* InstalledExports::s_library = nullptr;

TEST_F(InstalledExports, VersionsAreWrittenWithTheirNulOnly) {
    struct Case {
        const char* name;
        const char* text;
    } cases[] = {{"GetVersion", "1.0.0.1"}, {"GetDriverVersion", "2.0.0.1128"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TextFn f = Fn<TextFn>(c.name);
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f(nullptr), 0);
        char out[32];
        std::memset(out, 'z', sizeof out);
        EXPECT_EQ(f(out), 0);
        EXPECT_EQ(Written(out, sizeof out), c.text);
    }
}

TEST_F(InstalledExports, LastErrorIsTheFreshObjectsEvenAfterAFailedSign) {
    auto sign = Fn<SignFn>("GMUsbKeySign");
    const NoArgFn lastError = Fn<NoArgFn>("get_LastError");
    const TextFn desc = Fn<TextFn>("GetLastErrDesc");
    ASSERT_TRUE(sign && lastError && desc);
    char subject[] = "CN=nobody", out[64];
    ASSERT_EQ(sign(subject, 2, 1, "text<list name=\"_tavo_key_display\"></list>", out, sizeof out), -102);
    EXPECT_EQ(lastError(), 0);
    std::memset(out, 'z', sizeof out);
    EXPECT_EQ(desc(out), 0);
    EXPECT_EQ(Written(out, sizeof out), "Other error.");
}

TEST_F(InstalledExports, SetWarningMsgKeepsAtMost1024BytesAndWholeCharacters) {
    const TextFn set = Fn<TextFn>("SetWarningMsg");
    ASSERT_NE(set, nullptr);
    std::string text;
    for (int i = 0; text.size() < 2000; ++i) text += char('a' + i % 26);
    std::string copy = text;
    EXPECT_EQ(set(&copy[0]), 0);
    EXPECT_EQ(copy, text) << "the caller's text is not changed";
    EXPECT_EQ(StoredWarning(), text.substr(0, 1024));

    // "付" is three bytes; placed at 1022 it ends at 1025, so the whole character is left out. A
    // four-byte character across the cut, one that ends right at it, and a short text.
    struct Case {
        size_t prefix;
        std::string character;
        size_t kept;
    } cases[] = {{1022, "付", 1022}, {1023, "付", 1023}, {1021, "付", 1024}, {1021, "😀", 1021},
                 {1020, "😀", 1024}, {1023, "é", 1023}, {1022, "é", 1024}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.prefix) + " + " + c.character);
        std::string t = std::string(c.prefix, 'x') + c.character + "tail";
        EXPECT_EQ(set(&t[0]), 0);
        EXPECT_EQ(StoredWarning(), t.substr(0, c.kept));
    }
    char shortText[] = "请核对收款人";
    EXPECT_EQ(set(shortText), 0);
    EXPECT_EQ(StoredWarning(), shortText);
}

}  // namespace
