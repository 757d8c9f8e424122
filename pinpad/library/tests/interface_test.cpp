// The exported entry points: refused calls, the names a caller can look up, the language state
// and the signature-information document's rows.
#include <dlfcn.h>

#include "ConfirmFlows.h"
#include "PadFixture.h"
#include "PadLanguage.h"
#include "pinpad/PinpadApi.h"

namespace {

int g_calls = 0;
// The comma expression counts the call and then answers 0, so a call that should have been refused
// shows up both in its result and in g_calls.
uint32_t countingPin(uint32_t, uint32_t, unsigned char*, uint32_t) { return ++g_calls, 0; }
uint32_t countingConfirm(uint32_t, unsigned char*, uint32_t) { return ++g_calls, 0; }

}  // namespace

using InterfaceTest = PadTest;

TEST_F(InterfaceTest, RefusedCallsShowNothingAndLeaveTheBlock) {
    struct Case {
        const char* what;
        std::function<uint32_t(tagPADPARAM*)> call;
        // Rows that leave this out use a valid type, so their refusal must come from the argument
        // under test.
        uint32_t useType = PAD_TYPE_VERIFYPIN;
    };
    // The numbers sit outside what the dispatch accepts: use types 0 and 0x100003 have no row, 150
    // and 200 lie below the signature range, and 1000 is one past the plain confirmation.
    const Case cases[] = {
        {"indicator without callback", [](tagPADPARAM* p) { return Pinpad_Indicator(nullptr, nullptr, nullptr, p); }},
        {"indicator without block",
         [](tagPADPARAM*) { return Pinpad_Indicator(nullptr, (void*)countingPin, nullptr, nullptr); }},
        {"indicator use type 0", [](tagPADPARAM* p) { return Pinpad_Indicator(nullptr, (void*)countingPin, nullptr, p); },
         0},
        {"indicator use type 0x100003",
         [](tagPADPARAM* p) { return Pinpad_Indicator(nullptr, (void*)countingPin, nullptr, p); }, 0x100003},
        {"confirmation without callback", [](tagPADPARAM* p) { return Pinpad_CreateKeyEx(1, nullptr, nullptr, p, 999); }},
        {"confirmation without block",
         [](tagPADPARAM*) { return Pinpad_CreateKeyEx(1, (void*)countingConfirm, nullptr, nullptr, 999); }},
        {"confirmation type 150", [](tagPADPARAM* p) { return Pinpad_CreateKeyEx(1, (void*)countingConfirm, nullptr, p, 150); }},
        {"confirmation type 1000", [](tagPADPARAM* p) { return Pinpad_CreateKeyEx(1, (void*)countingConfirm, nullptr, p, 1000); }},
        {"confirmation type 200", [](tagPADPARAM* p) { return Pinpad_CreateKeyEx(1, (void*)countingConfirm, nullptr, p, 200); }},
        {"message without request", [](tagPADPARAM*) { return Pinpad_ShowDialog(8, nullptr); }},
        {"key time-out message without request", [](tagPADPARAM*) { return Pinpad_ShowDialog(14, nullptr); }},
        {"wait window without object", [](tagPADPARAM*) { return Pinpad_ShowDialog(5, nullptr); }},
    };
    for (const auto& c : cases) {
        tagPADPARAM p = block(c.useType);
        // The flows zero the PIN bytes on their way out, but a refused call never enters a flow.
        // The leftover text must therefore survive, and the comparison of the whole block proves
        // it.
        std::memcpy(p.pin, "leftover", 8);
        const tagPADPARAM before = p;
        g_calls = 0;
        EXPECT_EQ(c.call(&p), 0xE011FFFFu) << c.what;
        EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0) << c.what;
        EXPECT_EQ(g_calls, 0) << c.what;
    }
}

TEST_F(InterfaceTest, CallersFindThePlainNamesAndOnlyThose) {
    // Loaded as the callers load it: through the lower-case-p link.
    void* h = dlopen(PINPAD_LIBRARY_LINK, RTLD_LAZY | RTLD_LOCAL);
    // Stops the test at once, because the lookups below make sense only with a valid handle.
    ASSERT_NE(h, nullptr) << dlerror();
    for (const char* name : {"Pinpad_Indicator", "Pinpad_CreateKeyEx", "Pinpad_ShowDialog", "Pinpad_Param",
                             "PinPad_SetLanguage", "Pinpad_MLGetText"})
        EXPECT_NE(dlsym(h, name), nullptr) << name;
    // These functions are not declared extern "C", so they exist under their C++ names and a plain
    // lookup must fail.
    for (const char* name : {"Pinpad_VerifyData", "Pinpad_MLChangeDlgRes", "ULangID2IntID", "returnResult",
                             "VerifyPinEnc", "ConfirmEnc"})
        EXPECT_EQ(dlsym(h, name), nullptr) << name;
    // The decorated names are there.
    using VerifyData = uint32_t (*)(uint32_t, const unsigned char*, uint32_t);
    // The decorated name spells out the parameter types: j is unsigned int and PKh is const
    // unsigned char*. Changing a parameter type of Pinpad_VerifyData changes its exported name and
    // breaks callers that look it up this way.
    auto verify = reinterpret_cast<VerifyData>(dlsym(h, "_Z17Pinpad_VerifyDatajPKhj"));
    ASSERT_NE(verify, nullptr);
    const char doc[] = "<?xml version=\"1.0\"?><T><R DisplayOnScreen=\"true\" name=\"a\" value=\"b\"/></T>";
    // sizeof counts the terminating zero, which is not part of the document, hence the minus one.
    EXPECT_EQ(verify(1, reinterpret_cast<const unsigned char*>(doc), sizeof doc - 1), 1u);
    EXPECT_NE(dlsym(h, "_Z13ULangID2IntIDj"), nullptr);
    EXPECT_NE(dlsym(h, "_Z12returnResultl"), nullptr);
    // The XML model and the base managers are exported as well.
    EXPECT_NE(dlsym(h, "_Z14Doc_SetXMLDataPKhj"), nullptr);
    dlclose(h);
}

TEST_F(InterfaceTest, LanguageTableAndResultMapping) {
    EXPECT_EQ(ULangID2IntID(0), 2052u);
    EXPECT_EQ(ULangID2IntID(1), 1033u);
    EXPECT_EQ(ULangID2IntID(2), 1028u);
    // The table ends at index 2. An index beyond it falls back to 1033, and an unknown LCID such
    // as 1041 falls back to index 1, so both directions default to English.
    EXPECT_EQ(ULangID2IntID(3), 1033u);
    EXPECT_EQ(IntID2ULangID(1028), 2u);
    EXPECT_EQ(IntID2ULangID(2052), 0u);
    EXPECT_EQ(IntID2ULangID(1041), 1u);
    // Only 0 is remapped; the other results come back as they went in.
    EXPECT_EQ(returnResult(0), 2);
    EXPECT_EQ(returnResult(1), 1);
    EXPECT_EQ(returnResult(3), 3);
    EXPECT_EQ(returnResult(8), 8);
}

TEST_F(InterfaceTest, IndexWithUserPreference) {
    struct Case {
        int index;
        const char* preference;  // null: none stored
        uint32_t lcid;
    };
    // The preference matters in two situations: index 1, and an index outside the table. Index 2
    // keeps 1028 although 1033 is stored. Index 7 takes the stored 2052 but ignores 1041, which is
    // not in the table.
    const Case cases[] = {
        {1, "1028", 1028},  // English gives way to the preference
        {0, "1028", 2052},  // simplified Chinese keeps
        {2, "1033", 1028},
        {7, "0", 1033},     // not in the table, no preference: English
        {7, nullptr, 1033},
        {7, "1041", 1033},  // a preference that is no LCID of the table: English
        {7, "2052", 2052},
        {1, nullptr, 1033},
    };
    for (const auto& c : cases) {
        pinpad::resetLanguage();
        // Writing even for a null preference replaces the value the previous case stored, which
        // would otherwise decide this case too.
        HVRLocalized::SetValue(c.preference ? HVRText(c.preference) : HVRText(""), std::string("UlangId"), true);
        int value = c.index;
        EXPECT_EQ(Pinpad_Param(&value, 0), 0u);
        EXPECT_EQ(pinpad::dialogLcid(), c.lcid) << c.index << " " << (c.preference ? c.preference : "none");
        // The caller's variable is input only and must come back unchanged.
        EXPECT_EQ(value, c.index);
    }
}

// One state is set by LCID with type 1, the other by index with type 0, and the latest type
// decides which one the dialogs use. Setting index 2 gives 1028 without losing the LCID state.
TEST_F(InterfaceTest, LcidAndIndexStatesAreKeptApart) {
    int lcid = 1033;
    Pinpad_Param(&lcid, 1);
    EXPECT_EQ(pinpad::dialogLcid(), 1033u);
    int index = 2;
    Pinpad_Param(&index, 0);
    EXPECT_EQ(pinpad::dialogLcid(), 1028u);
    // Makes the LCID state current again, so that the 1028 after the type 5 call can only come
    // from switching back to the index state.
    Pinpad_Param(&lcid, 1);
    // Another type selects the index state and changes neither LCID.
    uint32_t other = 0;
    EXPECT_EQ(PinPad_SetLanguage(&other, 5), 0u);
    EXPECT_EQ(pinpad::dialogLcid(), 1028u);
    uint32_t back = 1;
    // Type 0 does store its value: index 1 replaces index 2, and the language moves from 1028 to
    // 1033.
    PinPad_SetLanguage(&back, 0);
    EXPECT_EQ(pinpad::dialogLcid(), 1033u);
}

namespace {

// The rows are returned even when parsing fails, so a test can look at what was collected before
// the error. Pass ok to learn the parse result, which is otherwise dropped.
std::vector<CSPInfo> rowsOf(const std::string& doc, uint32_t utf8 = 1, const char* highlight = nullptr,
                            uint32_t flag = 0, bool* ok = nullptr) {
    std::vector<CSPInfo> rows;
    bool parsed = pinpad::GetCSPShowData(utf8, reinterpret_cast<const unsigned char*>(doc.data()),
                                         static_cast<uint32_t>(doc.size()), highlight, flag, &rows);
    if (ok) *ok = parsed;
    return rows;
}

// Documents start with this because one without an XML declaration is rejected, as the VerifyData
// test shows.
const std::string kDecl = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

}  // namespace

TEST_F(InterfaceTest, DocumentRows) {
    bool ok = false;
    // Two of the six elements below the root survive. Hidden has no DisplayOnScreen, Off has it
    // set to false, NoValue lacks a value, and Sub is nested inside Amount: only direct children
    // of the root become rows.
    auto rows = rowsOf(kDecl +
                           "<SignInfo>\n"
                           "  <Payee DisplayOnScreen=\"TRUE\" name=\"Payee\" value=\"Alice &amp; Co\"/>\n"
                           "  <Hidden name=\"Secret\" value=\"x\"/>\n"
                           "  <Off DisplayOnScreen=\"false\" name=\"Off\" value=\"y\"/>\n"
                           "  <NoValue DisplayOnScreen=\"true\" name=\"Half\"/>\n"
                           "  <Amount DisplayOnScreen=\"true\" name=\"Amount\" value=\"12.50\"><Sub DisplayOnScreen=\"true\" name=\"in\" value=\"no\"/></Amount>\n"
                           "</SignInfo>",
                       1, nullptr, 0, &ok);
    EXPECT_TRUE(ok);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name(), "Payee");
    EXPECT_EQ(rows[0].value(), "Alice &amp; Co");  // the dialog decodes entities when it shows them
    EXPECT_EQ(rows[1].name(), "Amount");
    EXPECT_EQ(rows[1].value(), "12.50");
}

// Bold needs a set flag, a non-empty value and a name found in the highlight text, and each check
// removes one of these. Payee also shows that an empty value still makes a row, whereas a missing
// value attribute drops it.
TEST_F(InterfaceTest, BoldOnlyWithFlagValueAndNameInHighlight) {
    const std::string doc = kDecl + "<T><A DisplayOnScreen=\"true\" name=\"Amount\" value=\"5\"/>"
                                    "<B DisplayOnScreen=\"true\" name=\"Payee\" value=\"\"/>"
                                    "<C DisplayOnScreen=\"true\" name=\"Date\" value=\"today\"/></T>";
    auto rows = rowsOf(doc, 1, "Amount,Payee", 1);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_TRUE(rows[0].style());
    EXPECT_FALSE(rows[1].style());  // empty value
    EXPECT_FALSE(rows[2].style());  // not in the highlight text
    rows = rowsOf(doc, 1, "Amount,Payee", 0);
    EXPECT_FALSE(rows[0].style());
    // The flag is set here but there is no highlight text, which must be handled as no match.
    rows = rowsOf(doc, 1, nullptr, 1);
    EXPECT_FALSE(rows[0].style());
}

TEST_F(InterfaceTest, DocumentEncodings) {
    // "金额" in GB 18030 and in UTF-8.
    const std::string gbName = "\xbd\xf0\xb6\xee";
    const std::string utf8Name = "\xe9\x87\x91\xe9\xa2\x9d";
    // The declaration says UTF-8, yet the utf8 argument of 0 decides that the bytes are read as GB
    // 18030. The name comes back converted to UTF-8.
    auto rows = rowsOf(kDecl + "<T><A DisplayOnScreen=\"true\" name=\"" + gbName + "\" value=\"1\"/></T>", 0);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name().toStdString(), utf8Name);
    // GB 18030 bytes read as UTF-8 do not decode: the rows before them stay, the result is false.
    bool ok = true;
    rows = rowsOf(kDecl + "<T><A DisplayOnScreen=\"true\" name=\"ok\" value=\"1\"/>"
                          "<B DisplayOnScreen=\"true\" name=\"" + gbName + "\" value=\"2\"/>"
                          "<C DisplayOnScreen=\"true\" name=\"after\" value=\"3\"/></T>",
                  1, nullptr, 0, &ok);
    EXPECT_FALSE(ok);
    // The valid third element is missing too: reading stops at the first name that does not decode
    // and does not skip over it.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].name(), "ok");
}

TEST_F(InterfaceTest, VerifyData) {
    auto verify = [](const std::string& doc, uint32_t utf8 = 1) {
        return Pinpad_VerifyData(utf8, reinterpret_cast<const unsigned char*>(doc.data()),
                                 static_cast<uint32_t>(doc.size()));
    };
    EXPECT_EQ(verify(kDecl + "<T><A DisplayOnScreen=\"true\" name=\"a\" value=\"b\"/></T>"), 1u);
    // A root without children is a valid document; having nothing to display is not an error.
    EXPECT_EQ(verify(kDecl + "<T></T>"), 1u);
    EXPECT_EQ(verify("<T><A DisplayOnScreen=\"true\" name=\"a\" value=\"b\"/></T>"), 0u);  // no declaration
    EXPECT_EQ(verify(kDecl), 0u);                                                          // no root
    EXPECT_EQ(verify(kDecl + "<T><A DisplayOnScreen=\"true\" name=\"\xff\" value=\"b\"/></T>"), 0u);
    EXPECT_EQ(verify(kDecl + "<T><A name=\"\xff\" value=\"b\"/></T>"), 1u);  // not displayed, not decoded
    // A null document is refused even though the length claims ten bytes.
    EXPECT_EQ(Pinpad_VerifyData(1, nullptr, 10), 0u);
    EXPECT_EQ(verify(""), 0u);
}
