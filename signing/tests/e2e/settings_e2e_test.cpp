// The key's settings through the installed library on the test stack, each call in a fresh
// settings-client process as a host makes it: the text encoding and the language the key is told
// (read from the key's own command log), the user's "UlangId" and the languages a key lists.
#include <gtest/gtest.h>

#include <string>

#include "SignE2e.h"
#include "language/HVRLocalized.h"

namespace {

using namespace signe2e;

struct Called {
    long code = 1;
    std::string buffer;  // the 64 bytes the client passed
};

class SettingsEndToEnd : public SignEndToEnd {
protected:
    Called Call(const std::string& name, const std::string& text = "") {
        const std::string resultFile = g_stack->root().at("/tmp/result");
        std::remove(resultFile.c_str());
        Called c;
        EXPECT_EQ(RunProgram({SETTINGS_CLIENT, name, text, resultFile}), 0) << name;
        const std::string result = ulvex::test::readFile(resultFile);
        const size_t eol = result.find('\n');
        if (eol == std::string::npos) return c;
        c.code = std::stol(result.substr(0, eol));
        c.buffer = result.substr(eol + 1);
        return c;
    }
    // The display-setting commands (F0 FE 00 p2 01 v) the key accepted since its log was cleared.
    static std::vector<std::string> DisplaySettings(const PluggedKey& key) {
        std::vector<std::string> out;
        for (const auto& e : g_stack->bus().log(key.info.id)) {
            const Bytes& c = e.command;
            if (c.size() == 6 && c[0] == 0xF0 && c[1] == 0xFE && e.sw == 0x9000)
                out.push_back((c[3] == 1 ? "language " : "encoding ") + std::to_string(c[5]));
        }
        return out;
    }
    static std::string UlangId() { return HVRLocalized::GetValue(std::string("UlangId")).value_or("<nil>"); }
};

TEST_F(SettingsEndToEnd, CharsetAndLanguageReachTheKey) {
    const PluggedKey key = Plug();
    struct Case {
        const char* name;
        const char* text;
        long code;
        std::vector<std::string> sent;
    } cases[] = {
        {"SetCharset", "utf-8", 0, {"encoding 1"}},
        {"SetCharset", "GBK", 0, {"encoding 0"}},
        {"SetCharset", "gbk", 0, {"encoding 0"}},
        {"SetCharset", "UTF8", -106, {}},
        {"SetCharset", "", -106, {}},
        {"SetLanguage", "EN_US", -106, {}},
        {"SetLanguage", "zh_TW", 0, {"language 2"}},
        {"SetLanguage", "en_US", 0, {"language 1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " \"" + c.text + "\"");
        HVRLocalized::SetValue(std::string("1028"), std::string("UlangId"), true);
        g_stack->bus().clearLog(key.info.id);
        EXPECT_EQ(Call(c.name, c.text).code, c.code);
        EXPECT_EQ(DisplaySettings(key), c.sent);
        // A language the key takes makes the PIN pad follow the key; a refused name changes nothing.
        const bool languageSet = std::string(c.name) == "SetLanguage" && c.code == 0;
        EXPECT_EQ(UlangId(), languageSet ? "0" : "1028");
    }
}

TEST_F(SettingsEndToEnd, LanguageListFollowsTheKeysMask) {
    struct Case {
        int languages;  // the key's bits by language index; the host reads them as mask bits 0x100 ..
        const char* list;
    } cases[] = {
        {0x07, "zh_CN||en_US||zh_TW"},
        {0x06, "en_US||zh_TW"},  // mask 0x600
        {0x03, "zh_CN||en_US"},  // mask 0x300
        {0x00, nullptr},         // nothing listed: the buffer is left alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.languages);
        keysim::bus::KeySpec spec;
        spec.languages = c.languages;
        const PluggedKey key = g_stack->plug(spec);
        ASSERT_NE(key.slot, 0u);
        const Called called = Call("GetLanguageList");
        EXPECT_EQ(called.code, 0);
        const std::string expected = c.list ? std::string(c.list) + '\0' : "";
        EXPECT_EQ(called.buffer, expected + std::string(64 - expected.size(), 'z'));
        ASSERT_TRUE(g_stack->unplug(key));
    }
}

TEST_F(SettingsEndToEnd, KeySettingsNeedExactlyOneKey) {
    for (const char* name : {"SetCharset", "SetLanguage", "GetLanguageList"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Call(name, "GBK").code, -102);
    }
    Plug();
    Plug();
    EXPECT_EQ(Call("SetCharset", "GBK").code, -104);
    EXPECT_EQ(Call("GetLanguageList").code, -104);
}

}  // namespace
