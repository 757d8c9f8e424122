/*
 * Checks text lookup, language designations and the choice of language against property lists that
 * the tests read or write themselves. Tests that need language folders or preference files create
 * a LanguageRoot before their first lookup, and one replaces its folders midway to see the change
 * at once. The choice of language also depends on environment variables, which the whole process
 * shares, so tests set them before calling GetLanguage and clear the ones they set afterwards.
 * Expected values are literal LCID texts, names and short names, so a change to the installed
 * tables shows up here.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "LanguageFixture.h"
#include "language/HVRLocalized.h"
#include "platform/PropertyList.h"

using j6test::LanguageRoot;

namespace {

// Every key that the suite's windows and messages look up.
const char* const kRequiredKeys[] = {
    "LanguageId", "LanguageName", "LanguageShortName", "OK", "Cancel",
    "PAD_USE_TYPE_CHECKPIN", "PAD_USE_TYPE_CHANGEPIN", "PAD_USE_TYPE_INITDEV", "PAD_USE_TYPE_INPUTPIN",
    "PAD_PIN1", "PAD_INPUT_OLD_PIN", "PAD_INPUT_NEW_PIN1", "PAD_INPUT_NEW_PIN2", "PAD_PIN_STRENTH",
    "PAD_INPUT_OLD_PIN_STRENGTH", "PAD_INPUT_NEW_PIN1_STRENGTH", "PAD_INPUT_PIN_TIPS",
    "DISP_INVALID_PIN_INPUT", "DISP_INVALID_OLD_PIN_INPUT", "DISP_INVALID_NEW_PIN1_INPUT",
    "DISP_INVALID_NEW_PIN2_INPUT", "DISP_INVALID_NEW_PIN_DIF_INPUT", "DISP_INVALID_OLD_NEW_PIN_SAME",
    "PAD_INPUT_PIN_LESS_8", "PAD_INPUT_PIN_NOT_C_INT", "PAD_INPUT_PIN_STEP_INT", "PAD_INPUT_PIN_STEP_C",
    "PAD_INPUT_PIN_SAME_INT", "PAD_INPUT_PIN_SAME_C", "PAD_INPUT_PIN_COMMON", "STR_ID_SETPIN",
    "STR_ID_VERIFYPIN", "STR_ID_CHANGEPIN", "PinBlocked", "PinRemainTimes", "PAD_DEV_LOGIN",
    "PAD_DEV_CHANGE_OLD", "PAD_DEV_DEL_COS_PRIKEY", "PAD_DEV_OK_CANCEL", "PAD_DISPLAY_SIGN_CAPTION",
    "GenKeyWaiting", "PAD_CANCEL", "PAD_ENTER", "PAD_CAPS", "PAD_LOWERCASE", "PAD_CLEAR", "PAD_BACK",
    "STR_ID_FAIL", "STR_ID_SUCCESS", "STR_ID_CANCEL", "STR_PINPAD_TIMEOUT",
    "UlvexTools_Windows_Caption", "Kavrin_Windows_KEY_Opreation", "UlvexTools_Windows_Refresh",
    "Certificate_Windows_View_Cert", "Certificate_Windows_Delete_Cert", "Kavrin_Windows_Verify_Key_Pin",
    "Kavrin_Windows_Change_Password", "InitPin_Windows_Caption", "Kavrin_Windows_Change_Label",
    "Kavrin_Windows_View_Key_Info", "Certificate_Windows_Clear_Key", "Kavrin_Windows_Quick_login",
    "Kavrin_Windows_CHECK", "UlvexTools_Windows_Exit", "UlvexTools_Windows_Select_Key",
    "UlvexTools_Windows_Select_Language", "STR_ID_KAVRIN", "STR_ID_CERTIFICATE", "STR_ID_ABOUT",
    "STR_ID_CLIST_OWNER", "STR_ID_CLIST_ISSUE", "STR_ID_CLIST_STARTTIME", "STR_ID_CLIST_ENDTIME",
    "STR_ID_A_CORP", "STR_ID_A_VERSION", "STR_ID_A_COPYRITHT", "STR_ID_REPAIE_COMM", "STR_ID_CHANGELABEL",
    "STR_ID_C_DELCERT", "STR_ID_C_DELCERT_WARNING_1", "STR_ID_C_DELCERT_WARNING_2", "STR_ID_C_DEL_CORKEY",
    "STD_ID_CLISR_CERTID", "ChangeLabel_Windows_Caption", "ChangeLabel_Windows_New_Label",
    "ChangeLabel_Windows_OK", "ChangeLabel_Windows_Cancel", "U_Windows_Caption", "U_Windows_Key_Info",
    "U_Windows_Key_Label", "U_Windows_Serial_Number", "U_Windows_Capacity", "U_Windows_Pin_Retry_Count",
    "U_Windows_OK", "Dlg_Quick_Login_Title", "Dlg_Quick_login_Ok", "Dlg_Quick_login_Cancel",
    "Dlg_Quick_login_State", "Dlg_Quick_Login_Tip", "Dlg_Quick_login_Open", "Dlg_Quick_login_Close",
    "Dlg_SysCheck_Title", "Dlg_SysCheck_Column1", "Dlg_SysCheck_Column2", "Dlg_SysCheck_Item1",
    "Dlg_SysCheck_Item2", "Dlg_SysCheck_Item3", "Dlg_SysCheck_Item4", "Dlg_SysCheck_Item5",
    "Dlg_SysCheck_Item6", "Dlg_SysCheck_Item7", "Dlg_SysCheck_Item8", "Dlg_SysCheck_Item9",
    "Dlg_SysCheck_Item10", "Dlg_SysCheck_Item11", "Dlg_SysCheck_value1", "Dlg_SysCheck_value3",
    "Dlg_SysCheck_value4", "Dlg_SysCheck_value5", "Dlg_SysCheck_value6", "Dlg_SysCheck_value7",
    "Dlg_SysCheck_value12", "Dlg_SysCheck_value14", "Dlg_SysCheck_value16", "Dlg_SysCheck_Success",
    "Uninstall_btn_uninstall", "Uninstall_btn_cancell", "Uninstall_btn_tool", "Uninstall_MainWindow_Info",
    "Uninstall_Success", "Uninstall_btn_ok",
};

}  // namespace

// Two checks complement each other: the required list catches a key that is lacking in all folders
// alike, and the comparison between folders catches a key that only some of them have, even when
// the list does not name it.
TEST(LanguageFolders, EveryFolderHoldsEveryKeyWithText) {
    LanguageRoot root;
    std::set<std::string> first;
    for (const char* folder : {"zh-Hans.lproj", "zh-Hant.lproj", "en.lproj"}) {
        auto table = ulvex::plist::readDict(root.resourcesDir() + "/" + folder + "/Localizable.strings");
        // An unreadable table ends the test here, because the loop below dereferences it.
        ASSERT_TRUE(table) << folder;
        std::set<std::string> keys;
        for (const auto& [k, v] : *table) {
            keys.insert(k);
            // This must stop the test rather than just record a failure, since the next line
            // dereferences the string; a number or a nested dictionary as value would have none.
            ASSERT_TRUE(v.asString()) << folder << " " << k;
            EXPECT_FALSE(v.asString()->empty()) << folder << " " << k;
        }
        for (const char* k : kRequiredKeys) EXPECT_TRUE(keys.count(k)) << folder << " lacks " << k;
        // The first folder becomes the reference, so zh-Hans is compared with itself and zh-Hant
        // and en are compared with zh-Hans. A key added to en alone therefore fails in the en
        // round, and one added to zh-Hans alone fails in both later rounds.
        if (first.empty()) first = keys;
        EXPECT_EQ(keys, first) << folder << " has a different key set";
    }
}

// A language can be designated by LCID text, full name or short name, and all three forms must
// lead to the same folder. Any other text counts as 2052.
TEST(HVRLocalized, DesignationsOfEachLanguage) {
    LanguageRoot root;
    // The first member is the designation passed in; the next three are the answers of the query
    // functions, and the last is the text of the key "OK" in the folder that was chosen.
    struct Case {
        HVRText lang;
        HVRText id, name, shortName;
        std::string ok;
    };
    // For example "1028" and "zh-Hant" both give id 1028, short name zh-Hant and the text 確定,
    // while "fr" matches nothing and gives the answers of 2052. The nil row differs from an
    // unknown designation: its three queries return nil, yet the text lookup still answers from
    // the simplified Chinese folder.
    const Case cases[] = {
        {"2052", "2052", "简体中文", "zh-Hans", "确定"},
        {"简体中文", "2052", "简体中文", "zh-Hans", "确定"},
        {"zh-Hant", "1028", "繁體中文", "zh-Hant", "確定"},
        {"1028", "1028", "繁體中文", "zh-Hant", "確定"},
        {"en", "1033", "English(US)", "en", "OK"},
        {"1033", "1033", "English(US)", "en", "OK"},
        {"English(US)", "1033", "English(US)", "en", "OK"},
        {"english(us)", "2052", "简体中文", "zh-Hans", "确定"},  // exact, case-sensitive
        {"fr", "2052", "简体中文", "zh-Hans", "确定"},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "确定"},
    };
    for (const Case& c : cases) {
        // The nil row has no text of its own to print in a failure message.
        std::string label = c.lang.value_or("(nil)");
        EXPECT_EQ(HVRLocalized::queryLangId(c.lang), c.id) << label;
        EXPECT_EQ(HVRLocalized::queryLangName(c.lang), c.name) << label;
        EXPECT_EQ(HVRLocalized::queryLangShortName(c.lang), c.shortName) << label;
        EXPECT_EQ(HVRLocalized::localizedStringForKey(std::string("OK"), c.lang), c.ok) << label;
    }
}

// Order is part of the expectation, because vectors are equal only when their elements stand in
// the same places. No LanguageRoot is created in this test.
TEST(HVRLocalized, LanguageLists) {
    EXPECT_EQ(HVRLocalized::languages(std::string("LanguageName")),
              (std::vector<std::string>{"简体中文", "繁體中文", "English(US)"}));
    // This list does not run parallel to the names: index 0 is zh-Hant here but 简体中文 above. A
    // position taken from one list must not be used to index the other.
    EXPECT_EQ(HVRLocalized::languages(std::string("LanguageShortName")),
              (std::vector<std::string>{"zh-Hant", "zh-Hans", "en"}));
    EXPECT_EQ(HVRLocalized::languages(std::string("LanguageId")),
              (std::vector<std::string>{"2052", "1028", "1033"}));
    // Only the identity keys have a list; "OK" has a text in each installed folder and still
    // yields none.
    EXPECT_TRUE(HVRLocalized::languages(std::string("OK")).empty());
    EXPECT_TRUE(HVRLocalized::languages(std::nullopt).empty());
}

// The folder names a, b and c say nothing about a language, so a lookup can succeed only through
// the identity keys inside the tables.
TEST(HVRLocalized, MissingKeysAndFallbackFolder) {
    LanguageRoot root;
    // Both tables hold "Empty" with different texts, so a lookup that treated an empty text as
    // missing and went on to the 2052 folder would return 不空 and fail below.
    root.writeFolders({
        {"a.lproj", {{"LanguageId", "1033"}, {"LanguageName", "English(US)"}, {"LanguageShortName", "en"},
                     {"Empty", ""}}},
        {"b.lproj", {{"LanguageId", "2052"}, {"LanguageName", "简体中文"}, {"LanguageShortName", "zh-Hans"},
                     {"OnlyHere", "只在这里"}, {"Empty", "不空"}}},
    });
    auto text = [](const char* key, const char* lang) {
        return HVRLocalized::localizedStringForKey(std::string(key), std::string(lang));
    };
    EXPECT_EQ(text("OnlyHere", "1033"), "");          // no fallback to another language for a key
    EXPECT_EQ(text("OnlyHere", "2052"), "只在这里");
    EXPECT_EQ(text("OnlyHere", "xx"), "只在这里");      // unknown designation: the 2052 folder
    EXPECT_EQ(text("Empty", "en"), "");               // present with an empty text
    // A key that is absent and a key with an empty text both read as "", so a caller cannot tell
    // them apart by the result.
    EXPECT_EQ(text("Nowhere", "zh-Hans"), "");
    // The unknown designation leads to the 2052 folder, which lacks this key as well, so both
    // fallbacks end in "".
    EXPECT_EQ(text("de2110dd-7883-4a8e-ad5e-7891b0d2ed15", "xx"), "");

    // Without a 2052 folder an unknown designation has no text at all.
    root.writeFolders({{"a.lproj", {{"LanguageId", "1033"}, {"OK", "OK"}}}});
    EXPECT_EQ(text("OK", "fr"), "");
    // The same folder answers when it is named by its own id, which shows that the empty result
    // above came from the designation and not from the table. It also shows that replaced folders
    // take effect within the process: the earlier 1033 table had no "OK".
    EXPECT_EQ(text("OK", "1033"), "OK");
    // A folder without identity keys reads them as one space.
    root.writeFolders({{"c.lproj", {{"OK", "x"}}}});
    // The space passed in matches the id that was read as a space, and that id is what comes back.
    EXPECT_EQ(HVRLocalized::queryLangId(std::string(" ")), " ");
}

// The sources are tried in this order: the user file under the requested key, the local file under
// langId whatever key was requested, the preferred language if it equals a short name, and finally
// 2052. An empty or nil key gives "" before any source is consulted, even when the user file has
// an entry under the empty key.
TEST(HVRLocalized, GetLanguageFallbackOrder) {
    struct Case {
        const char* name;
        std::optional<ulvex::plist::Dict> user, local;
        const char* preferred;
        HVRText key;
        std::string expected;
    };
    using D = ulvex::plist::Dict;
    // In the third row the user file lacks UlangId, so the local langId 1028 wins over the
    // preferred "en". In the row for zh-Hant the local file exists but has no langId, so the
    // search goes on to the preferred language and gives 1028. "en-US" equals no short name and is
    // not shortened to "en", hence 2052.
    const Case cases[] = {
        {"user file holds the key", D{{"langId", "1033"}}, D{{"langId", "1028"}}, "zh-Hant", "langId", "1033"},
        {"user file holds another key", D{{"UlangId", "1033"}}, std::nullopt, "", "UlangId", "1033"},
        {"local langId for any key", D{{"other", "1"}}, D{{"langId", "1028"}}, "en", "UlangId", "1028"},
        {"local file only", std::nullopt, D{{"langId", "1028"}}, "en", "langId", "1028"},
        {"preferred short name", std::nullopt, std::nullopt, "en", "langId", "1033"},
        {"preferred zh-Hant", std::nullopt, D{{"x", "y"}}, "zh-Hant", "langId", "1028"},
        {"regional form", std::nullopt, std::nullopt, "en-US", "langId", "2052"},
        {"nothing at all", std::nullopt, std::nullopt, "", "langId", "2052"},
        {"empty key", D{{"", "1033"}}, std::nullopt, "en", "", ""},
        {"nil key", std::nullopt, std::nullopt, "en", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        // Each row gets a new root, so a preference file written for an earlier row cannot answer
        // for this one.
        LanguageRoot root;
        ::setenv("ULVEX_PREFERRED_LANGUAGE", c.preferred, 1);
        ::setenv("LANGUAGE", "C", 1);  // an empty setting falls back to the locale: keep it neutral
        // A row without a dictionary leaves the file missing altogether, which is a different case
        // from a file that lacks the key.
        if (c.user) {
            ulvex::test::makeDirs(root.path() + "/home/Library/Preferences");
            ASSERT_TRUE(ulvex::plist::writeDict(root.userPrefs(), *c.user));
        }
        if (c.local) {
            ulvex::test::makeDirs(root.at("/Library/Preferences"));
            ASSERT_TRUE(ulvex::plist::writeDict(root.localPrefs(), *c.local));
        }
        EXPECT_EQ(HVRLocalized::GetLanguage(c.key), c.expected) << c.name;
        ::unsetenv("ULVEX_PREFERRED_LANGUAGE");
        ::unsetenv("LANGUAGE");
    }
}

// A file that cannot be parsed counts as missing and the search moves on. The user file breaks off
// right after the key langId, so a reader that accepted partial content would be noticed.
TEST(HVRLocalized, GetLanguageIgnoresDamagedFiles) {
    LanguageRoot root;
    ulvex::test::writeFile(root.userPrefs(), "<plist><dict><key>langId</key>");
    ulvex::test::writeFile(root.localPrefs(), "not a plist");
    ::setenv("ULVEX_PREFERRED_LANGUAGE", "zh-Hant", 1);
    // The preferred language is zh-Hant so that the expected 1028 differs from the final default
    // 2052; otherwise giving up early would look like success.
    EXPECT_EQ(HVRLocalized::GetLanguage(std::string("langId")), "1028");
    ::unsetenv("ULVEX_PREFERRED_LANGUAGE");
}

TEST(PreferredLanguage, LocaleForms) {
    // The system's preferred language comes from the locale when the setting is empty.
    LanguageRoot root;
    struct Case { const char *language, *lang; std::string expected; };
    // In the first row LANGUAGE outranks LANG, and only its first entry "en" counts, giving 1033
    // although LANG names Chinese. "en_US.UTF-8" remains a regional form and ends at the default
    // 2052, as does the neutral locale "C".
    const Case cases[] = {
        {"en:zh_CN", "zh_CN.UTF-8", "1033"},  // first entry of LANGUAGE
        {"", "en", "1033"},
        {"", "en_US.UTF-8", "2052"},          // a regional form is none of the short names
        {"", "C", "2052"},
    };
    // LC_ALL and LC_MESSAGES take precedence over LANG, so values inherited from the caller's
    // environment must go or they would decide the result. One root serves all rows because no
    // preference file is written.
    for (const Case& c : cases) {
        ::setenv("LANGUAGE", c.language, 1);
        ::unsetenv("LC_ALL");
        ::unsetenv("LC_MESSAGES");
        ::setenv("LANG", c.lang, 1);
        EXPECT_EQ(HVRLocalized::GetLanguage(std::string("langId")), c.expected) << c.language << " " << c.lang;
    }
    ::unsetenv("LANGUAGE");
    ::unsetenv("LANG");
}
