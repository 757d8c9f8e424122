/*
 * Checks two converters from 32-bit status codes to PKCS#11 return values, a helper that turns a
 * key number into a bit, and what the trace log shows of an attribute template. The converters are
 * driven by tables of rows, so a new case is a new row. The log test goes through the real trace
 * file: it deletes the file, logs one template and searches the text written.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "P11Module.h"
#include "TokenAdapter.h"

namespace {
// The status is held in 64 bits so that a row can carry more than a real status holds, as the
// sign-extended last row of the first table does.
struct MapCase {
    uint64_t status;
    CK_RV rv;
};

TEST(StatusMap, TableRowsAndTheirEdges) {
    // Neighbouring rows pin the ends of ranges: 0xE0110010 is a locked PIN, 0xE0110011 to
    // 0xE011001F a wrong one, and 0xE0110020 falls back to CKR_DATA_INVALID.
    const MapCase cases[] = {
        {0, CKR_OK},
        {0xE0110001, CKR_ARGUMENTS_BAD},
        {0xE0110002, CKR_DATA_INVALID},
        {0xE0110003, CKR_FUNCTION_NOT_SUPPORTED},
        {0xE0110004, CKR_DEVICE_MEMORY},
        {0xE0110005, CKR_PIN_INVALID},
        {0xE0110006, CKR_DATA_INVALID},
        {0xE011000E, CKR_DATA_INVALID},
        {0xE011000F, CKR_DEVICE_ERROR},
        {0xE0110010, CKR_PIN_LOCKED},
        {0xE0110011, CKR_PIN_INCORRECT},
        {0xE011001E, CKR_PIN_INCORRECT},
        {0xE011001F, CKR_PIN_INCORRECT},  // 15 tries left is a wrong PIN too
        {0xE0110020, CKR_DATA_INVALID},
        {0xE0110050, CKR_MECHANISM_INVALID},
        {0xE0110051, CKR_SIGNATURE_INVALID},
        {0xE0110052, CKR_OBJECT_HANDLE_INVALID},
        {0xE0110053, CKR_FUNCTION_FAILED},
        {0xE0110054, CKR_OPERATION_NOT_INITIALIZED},
        {0xE0110055, CKR_BUFFER_TOO_SMALL},
        {0xE0110056, CKR_ENCRYPTED_DATA_INVALID},
        {0xE0110057, CKR_DATA_LEN_RANGE},
        {0xE0110058, CKR_HOST_MEMORY},
        {0xE0110059, CKR_ATTRIBUTE_TYPE_INVALID},
        {0xE011005A, CKR_DATA_INVALID},
        {0xE0110060, CKR_DEVICE_MEMORY},
        {0xE0110061, CKR_DATA_INVALID},
        {0xE0110062, CKR_NO_EVENT},
        {0xE0E063C0, CKR_DATA_INVALID},
        {0xE0E063C1, CKR_PIN_INCORRECT},
        {0xE0E063C5, CKR_PIN_INCORRECT},
        {0xE0E063CF, CKR_PIN_INCORRECT},
        {0xE0E06931, CKR_SIGNATURE_INVALID},
        {0xE0E06983, CKR_PIN_LOCKED},
        {0xE0E06A80, CKR_DATA_INVALID},
        {0xE0E06B00, CKR_DEVICE_MEMORY},
        {0xFFFFFF9C, CKR_FUNCTION_CANCELED},
        {0x8010002E, CKR_DEVICE_REMOVED},
        {0xE011FFFF, CKR_DATA_INVALID},
        {0xFFFFFFFF, CKR_DATA_INVALID},
        // A status is 32 bits: a sign-extended -100 is not the cancelled dialog.
        {0xFFFFFFFFFFFFFF9Cull, CKR_DATA_INVALID},
    };
    for (const MapCase& c : cases) EXPECT_EQ(X_ErrToP11ErrConvert(c.status), c.rv) << std::hex << c.status;
}

// The older adapter's map differs from the main one; the rows where they part are the point.
TEST(StatusMap, OlderAdapterRows) {
    // 0xE0110007 comes back unchanged here, and 0xE0E06983 becomes CKR_DEVICE_ERROR where the main
    // map says CKR_PIN_LOCKED, so the two maps cannot be merged without changing answers.
    const MapCase cases[] = {
        {0xE0110001, CKR_DATA_INVALID},   {0xE0110003, CKR_DATA_INVALID}, {0xE0110004, CKR_DEVICE_MEMORY},
        {0xE0110005, CKR_PIN_INVALID},    {0xE0110006, CKR_DEVICE_ERROR}, {0xE0110007, 0xE0110007},
        {0xE0110008, CKR_DEVICE_ERROR},   {0xE011000F, CKR_DEVICE_ERROR}, {0xE0110010, CKR_PIN_LOCKED},
        {0xE0110013, CKR_PIN_INCORRECT}, {0xE011001F, CKR_PIN_INCORRECT},  {0xE0E063C2, CKR_DEVICE_ERROR}, {0xE0E06983, CKR_DEVICE_ERROR},
        {0xE0E06931, CKR_SIGNATURE_INVALID}, {0xE0E06A80, CKR_DATA_INVALID}, {0xE0E06B00, CKR_DEVICE_MEMORY},
        {0xFFFFFF9C, CKR_FUNCTION_CANCELED}, {0x8010002E, CKR_DEVICE_REMOVED}, {0xE0110062, CKR_DEVICE_ERROR},
    };
    for (const MapCase& c : cases)
        EXPECT_EQ(X_ErrorToP11Convert(static_cast<uint32_t>(c.status)), c.rv) << std::hex << c.status;
    // Key numbers count from one: key 3 gives 1 << 2 = 4, key 1 gives bit 0, and 0 gives an empty
    // mask.
    EXPECT_EQ(P11_KeyMask(3), 0x4u);
    EXPECT_EQ(P11_KeyMask(1), 0x1u);
    EXPECT_EQ(P11_KeyMask(0), 0u);
}

// A file that cannot be opened reads as an empty string, which fails the searches that expect
// text.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(LogAttrs, KeyMaterialShowsTypeAndLengthOnly) {
    const std::string log = QBX::CTraceFileAndLineInfo::TraceFilePath(g_P11Trace);
    // Lines left by an earlier run could satisfy or spoil the searches below.
    std::remove(log.c_str());
    unsigned char secret[] = {0xA5, 0x5A, 0xC3, 0x3C, 0x99};
    unsigned char label[] = {0x4C, 0x42, 0x4C};
    // The last entry has a null pointer with length 7: its length must be logged without the data
    // being read.
    CK_ATTRIBUTE tmpl[] = {{0x11, secret, sizeof secret}, {0x123, secret, sizeof secret},
                           {0x3, label, sizeof label}, {0x102, nullptr, 7}};
    P11_LogAttrs("T", tmpl, 4);
    const std::string text = ReadAll(log);
    EXPECT_NE(text.find("T Template, TYPE:00000011, DATA<5>"), std::string::npos) << text;
    EXPECT_NE(text.find("T Template, TYPE:00000123, DATA<5>"), std::string::npos);
    // The label check that follows proves that bytes are dumped in this spaced hex form, so the
    // absence here is not just a difference of format.
    EXPECT_EQ(text.find("A5 5A C3"), std::string::npos) << text;
    EXPECT_NE(text.find("4C 42 4C"), std::string::npos) << text;
    EXPECT_NE(text.find("attr type is 102 data is NULL len 7"), std::string::npos);
}
}  // namespace
