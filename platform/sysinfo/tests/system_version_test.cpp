/*
 * Checks how version texts become comparable codes and where the system's displayed name comes
 * from. The first test passes texts directly; the others steer the settings through ULVEX_
 * environment variables, which take effect at the next read. They clear their variable at both
 * ends, so neither the caller's environment nor an earlier test decides the result.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/Settings.h"
#include "platform/SystemVersion.h"

using ulvex::sysinfo::systemVersionCode;

// Covers the full form, a missing bug-fix part, a minor above 9 (13 is capped to 9, giving
// 0x1096), a major above 10, and texts with no leading digit.
TEST(SystemVersion, CodesOfVersionTexts) {
    const struct {
        const char* text;
        unsigned code;
    } cases[] = {
        {"10.7.5", 0x1075}, {"10.7", 0x1070}, {"10.6.8", 0x1068}, {"10.13.6", 0x1096},
        {"10.8", 0x1080},   {"14.5", 0x1099}, {"", 0x1099},       {"junk", 0x1099},
    };
    for (const auto& c : cases) EXPECT_EQ(systemVersionCode(c.text), c.code) << c.text;
}

TEST(SystemVersion, DefaultIsCurrentAndSettingOverrides) {
    unsetenv("ULVEX_SYSTEM_VERSION");
    // 0x107F is the default of PINPAD_TIMEOUT_MAX_SYSTEM. The default version 14.5 gives 0x1099
    // and so lies above it; 10.7.5 below gives 0x1075 and lies under it.
    EXPECT_GT(systemVersionCode(), 0x107Fu);
    setenv("ULVEX_SYSTEM_VERSION", "10.7.5", 1);
    EXPECT_EQ(systemVersionCode(), 0x1075u);
    unsetenv("ULVEX_SYSTEM_VERSION");
}

TEST(SystemName, TheSystemsOwnTextUnlessTheSettingNamesOne) {
    unsetenv("ULVEX_SYSTEM_NAME");
    const std::string own = ulvex::sysinfo::operatingSystemText();
    // Holds even without an os-release file, since uname then supplies the text.
    EXPECT_FALSE(own.empty());
    EXPECT_EQ(own.find("Mac OS"), std::string::npos);
    // os-release usually quotes its value, so a quote left here would mean that the unquoting had
    // failed.
    EXPECT_EQ(own.find('"'), std::string::npos) << own;
    setenv("ULVEX_SYSTEM_NAME", "Test OS 1.0", 1);
    EXPECT_EQ(ulvex::sysinfo::operatingSystemText(), "Test OS 1.0");
    unsetenv("ULVEX_SYSTEM_NAME");
}
