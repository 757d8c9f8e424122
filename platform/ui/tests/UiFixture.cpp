#include "UiFixture.h"

#include <QApplication>
#include <cstdlib>
#include <set>

#include "TestRoot.h"
#include "platform/PropertyList.h"
#include "platform/ui/Application.h"

void UiTest::SetUp() {
    m_root = std::make_unique<j6test::LanguageRoot>();
    ASSERT_NE(ulvex::ui::ensureApplication(), nullptr);
}

void UiTest::TearDown() {
    QApplication::processEvents();
    m_root.reset();
}

std::map<std::string, std::map<std::string, std::string>> sourceLanguageTables() {
    std::map<std::string, std::map<std::string, std::string>> tables;
    const char* source = std::getenv("ULVEX_SOURCE_DIR");
    if (!source) source = ULVEX_UI_TEST_SOURCE_DIR;
    for (const char* folder : {"zh-Hans", "zh-Hant", "en"}) {
        auto table = ulvex::plist::readDict(std::string(source) + "/language/Resources/" + folder +
                                            ".lproj/Localizable.strings");
        auto& out = tables[folder];
        if (!table) continue;
        for (const auto& [key, value] : *table)
            if (const std::string* s = value.asString()) out[key] = *s;
    }
    return tables;
}

std::string screenshotDir() {
    const char* build = std::getenv("ULVEX_BUILD_DIR");
    std::string dir = std::string(build ? build : ULVEX_UI_TEST_BUILD_DIR) + "/screenshots";
    ulvex::test::makeDirs(dir);
    return dir;
}

bool looksDrawn(const QImage& image, std::string* why) {
    if (image.isNull() || image.width() < 50 || image.height() < 30) {
        *why = "empty image";
        return false;
    }
    std::set<QRgb> colours;
    long dark = 0;
    for (int y = 0; y < image.height(); y++)
        for (int x = 0; x < image.width(); x++) {
            QRgb p = image.pixel(x, y);
            colours.insert(p);
            if (qGray(p) < 96) dark++;
        }
    long total = static_cast<long>(image.width()) * image.height();
    if (colours.size() < 16) {
        *why = "only " + std::to_string(colours.size()) + " colours";
        return false;
    }
    if (dark * 200 < total) {
        *why = "almost no text drawn";
        return false;
    }
    return true;
}
