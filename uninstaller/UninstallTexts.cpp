/*
 * Picks a text in two steps: the key selects a row, then the preferred language, asked for again
 * at each lookup, selects the column.
 */
#include "UninstallTexts.h"

#include <map>

#include "platform/PreferredLanguage.h"

namespace uninstaller {

namespace {

// Rows are filled by position, so a new one has to keep this order or its texts appear in the
// wrong language.
struct Texts {
    const char* hans;
    const char* en;
    const char* hant;
};

const std::map<std::string, Texts>& table() {
    static const std::map<std::string, Texts> t = {
        {"Uninstall_btn_uninstall", {"卸载", "Uninstall", "解除安裝"}},
        {"Uninstall_btn_cancell", {"取消", "Cancel", "取消"}},
        {"Uninstall_btn_tool", {"VARNO USB Key 卸载工具", "VARNO USB Key Uninstaller", "VARNO USB Key 解除安裝工具"}},
        {"Uninstall_MainWindow_Info",
         {"将从本机删除 VARNO USB Key 的全部软件：设备服务、驱动库、密码键盘、签名库、浏览器组件和管理工具。",
          "This removes all VARNO USB Key software from this computer: the device service, the key libraries, "
          "the PIN pad, the signing library, the browser components and the key tools.",
          "將從本機刪除 VARNO USB Key 的全部軟體：裝置服務、驅動程式庫、密碼鍵盤、簽章程式庫、瀏覽器元件和管理工具。"}},
        {"Uninstall_Success", {"卸载完成。", "The software has been removed.", "解除安裝完成。"}},
        {"Uninstall_Failed",
         {"卸载未能完成，部分文件可能仍在本机。", "The software could not be removed completely.",
          "解除安裝未能完成，部分檔案可能仍在本機。"}},
        {"Uninstall_btn_ok", {"确定", "OK", "確定"}},
    };
    return t;
}

}  // namespace

std::string tableLanguage(const std::string& preferred) {
    // rfind with position 0 can match only at the start, which makes it a prefix test.
    const auto starts = [&](const char* prefix) { return preferred.rfind(prefix, 0) == 0; };
    // Tested before the plain "zh", which these tags also start with: "zh-TW" gives "zh-Hant",
    // "zh-CN" falls through to "zh-Hans", and "fr-FR" ends at "en".
    if (starts("zh-Hant") || starts("zh-TW") || starts("zh-HK") || starts("zh-MO")) return "zh-Hant";
    if (starts("zh")) return "zh-Hans";
    return "en";
}

std::string localizedString(const std::string& key) {
    const auto it = table().find(key);
    if (it == table().end()) return "";
    const std::string language = tableLanguage(ulvex::preferredLanguage());
    // These literals have to match what tableLanguage returns; a differing one would silently fall
    // back to English.
    if (language == "zh-Hans") return it->second.hans;
    if (language == "zh-Hant") return it->second.hant;
    return it->second.en;
}

}  // namespace uninstaller
