// The signing interface's tables: token-library status to interface code, and the helper's
// PKCS#11 code set.
#include <gtest/gtest.h>

#include "CUlvexP11.h"
#include "GMUsbKeyCommonEx.h"
#include "SignErrors.h"

namespace {

TEST(ErrorTables, TokenStatusToInterfaceCode) {
    struct Case {
        uint32_t status;
        long code;
    } cases[] = {
        {0x8010002E, -102}, {0xE0110001, -106}, {0xE0110002, -302}, {0xE011000F, -105}, {0xE0110010, -221},
        {0xE0110011, -201}, {0xE0110015, -205}, {0xE0110016, -300}, {0xFFFFFF9C, -100}, {0xE011FFFF, -300},
        {0x00000000, -300}, {0xE0E063C3, -300},
    };
    for (const Case& c : cases) EXPECT_EQ(X_ToKenErrToQELB(c.status), c.code) << std::hex << c.status;
}

TEST(ErrorTables, ModuleValueToHelperCode) {
    struct Case {
        CK_RV rv;
        uint32_t code;
    } cases[] = {
        {0x00, 0}, {0x20, 18}, {0x30, 16}, {0x32, 15}, {0x50, 9}, {0xA0, 7}, {0xA4, 8}, {0xC0, 17},
        {0xE2, 0xE011F003}, {0x05, 1}, {0x150, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(Ulvex::CUlvexP11::X_ErrorConvert(c.rv), c.code) << std::hex << c.rv;
}

// The interface's own conversion of PKCS#11 values; the helper's codes (above) all become -300.
TEST(ErrorTables, ModuleValueToInterfaceCode) {
    struct Case {
        uint32_t value;
        long code;
    } cases[] = {
        {0x20, -106}, {0x32, -102}, {0x50, -100}, {0xA4, -221}, {0xC0, 17}, {0x00, -300}, {0xA0, -300},
        {18, -300},   {9, -300},    {0xE011F003, -300},
    };
    for (const Case& c : cases) EXPECT_EQ(CGMUsbKeyCommonEx::X_ErrorConvert(c.value), c.code) << std::hex << c.value;
}

}  // namespace
