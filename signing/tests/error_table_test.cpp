// The signing interface's tables: token-library status to interface code, and the helper's
// PKCS#11 code set.
#include <gtest/gtest.h>

#include "CUlvexP11.h"
#include "GMUsbKeyCommonEx.h"
#include "SignErrors.h"

namespace {

// Zero falls into the catch-all -300 like any unlisted status, so success has to be checked before
// converting. The last digit of 0xE0110011 and 0xE0110015 carries over into -201 and -205, whose
// messages name one and five remaining tries. 0xFFFFFF9C is -100 read as a signed 32-bit number.
TEST(ErrorTables, TokenStatusToInterfaceCode) {
    struct Case {
        uint32_t status;
        long code;
    } cases[] = {
        {0x8010002E, -102}, {0xE0110001, -106}, {0xE0110002, -302}, {0xE011000F, -105}, {0xE0110010, -221},
        {0xE0110011, -201}, {0xE0110015, -205}, {0xE0110016, -300}, {0xFFFFFF9C, -100}, {0xE011FFFF, -300},
        {0x00000000, -300}, {0xE0E063C3, -300},
    };
    // std::hex stays set on the failure stream, so a wrong row is reported by its status as the
    // table writes it.
    for (const Case& c : cases) EXPECT_EQ(X_ToKenErrToQELB(c.status), c.code) << std::hex << c.status;
}

// Values without an entry of their own, here 0x05 and 0x150, come back as 1, while zero stays
// zero, so success survives this conversion.
TEST(ErrorTables, ModuleValueToHelperCode) {
    struct Case {
        CK_RV rv;
        // Unsigned, because 0xE2 maps to 0xE011F003, which does not fit a signed 32-bit integer.
        uint32_t code;
    } cases[] = {
        {0x00, 0}, {0x20, 18}, {0x30, 16}, {0x32, 15}, {0x50, 9}, {0xA0, 7}, {0xA4, 8}, {0xC0, 17},
        {0xE2, 0xE011F003}, {0x05, 1}, {0x150, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(Ulvex::CUlvexP11::X_ErrorConvert(c.rv), c.code) << std::hex << c.rv;
}

// The comparison is letter for letter, so any change of wording in the table fails here. -102 and
// -103 share one text, and unlisted codes get the text of -300, so a message cannot be turned back
// into its code.
TEST(ErrorTables, EveryCodeHasItsExactMessage) {
    struct Case {
        long code;
        const char* message;
    } cases[] = {
        {-100, "The operation canceled."},
        {-101, "The system cannot find the file specified."},
        {-102, "There is not any UsbKey."},
        {-103, "There is not any UsbKey."},
        {-104, "It should exist only one UsbKey."},
        {-105, "An internal consistency timer has expired."},
        {-106, "The parameter is error."},
        {-201, "The Pin verifed error,remain time 1."},
        {-202, "The Pin verifed error,remain time 2."},
        {-203, "The Pin verifed error,remain time 3."},
        {-204, "The Pin verifed error,remain time 4."},
        {-205, "The Pin verifed error,remain time 5."},
        {-221, "The UsbKey is locked."},
        {-300, "Other error."},
        {-302, "Read data error."},
        {-333, "The process isnot firefox."},
        {-351, "The error occurred when exporting public key."},
        {-352, "The error occurred when writing objects."},
        {-353, "Do not write cert again."},
        {-359, "Did not get the random!"},
        {-360, "The error occurred when openning file!"},
        {-361, "It should exist only one certificate request."},
        {-400, "Not enough memory available to complete this command."},
        {-403, "The error occurred when Generating keypair."},
        {-404, "The error occurred when creating pkcs10."},
        {-405, "The certificate does not exist."},
        {-407, "The error occurred when parsing the PKCS#7 pacage."},
        {-408, "The error occurred when writing certificate to usbkey."},
        {-409, "The error occurred when construting PKCS#7 package."},
        {-410, "The error occurred when verify PKCS#7 package."},
        {-411, "Funtion is not supported."},
        {-412, "It should format device before enrolling a certificate request."},
        // Not in the table: more tries left than the message names, success, positive values,
        // neighbours of table codes.
        {-200, "Other error."}, {-206, "Other error."}, {-214, "Other error."}, {0, "Other error."},
        {17, "Other error."}, {-107, "Other error."}, {-413, "Other error."}, {-1, "Other error."},
    };
    for (const Case& c : cases) EXPECT_EQ(GMUsbKeyErrorMessage(c.code), c.message) << c.code;
}

// The interface's own conversion of PKCS#11 values; the helper's codes (above) all become -300.
TEST(ErrorTables, ModuleValueToInterfaceCode) {
    // Converting a value twice loses its cause: module value 0x32 gives -102 here, but the helper
    // turns it into 15, and 15 gives -300. 0xC0 becomes the positive 17, so the sign alone does
    // not tell a failure.
    struct Case {
        uint32_t value;
        long code;
    } cases[] = {
        {0x20, -106}, {0x32, -102}, {0x50, -100}, {0xA4, -221}, {0xC0, 17}, {0x00, -300}, {0xA0, -300},
        {18, -300},   {9, -300},    {15, -300},   {0xE011F003, -300},
    };
    for (const Case& c : cases) EXPECT_EQ(CGMUsbKeyCommonEx::X_ErrorConvert(c.value), c.code) << std::hex << c.value;
}

}  // namespace
