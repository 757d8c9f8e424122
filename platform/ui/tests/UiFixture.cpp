/*
 * Set-up and checks shared by the user-interface tests. The fixture holds a language root for the
 * length of a test and makes sure the Qt application exists. A window can be checked in two ways:
 * screenshot renders it, lets looksDrawn judge the pixels and saves the picture, while
 * expectDrawable walks its child widgets and asks their fonts for each character without rendering
 * anything.
 */
#include "UiFixture.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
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
    // Events still queued are handled while the language root exists, not after it is gone.
    QApplication::processEvents();
    m_root.reset();
}

std::map<std::string, std::map<std::string, std::string>> sourceLanguageTables() {
    std::map<std::string, std::map<std::string, std::string>> tables;
    // The environment variable takes precedence over the path compiled in.
    const char* source = std::getenv("ULVEX_SOURCE_DIR");
    if (!source) source = ULVEX_UI_TEST_SOURCE_DIR;
    for (const char* folder : {"zh-Hans", "zh-Hant", "en"}) {
        auto table = ulvex::plist::readDict(std::string(source) + "/language/Resources/" + folder +
                                            ".lproj/Localizable.strings");
        // Creates the entry before the table is checked, so a folder that can't be read shows up
        // as an empty table and not as a missing key. Values that are not strings are left out.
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
    // The minimum size also keeps the pixel total above zero for the ratio below. why is written
    // only when the result is false.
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
    // Fails when fewer than one pixel in 200 is dark: a picture of 460 by 260 has 119600 pixels
    // and needs at least 598 dark ones.
    if (dark * 200 < total) {
        *why = "almost no text drawn";
        return false;
    }
    return true;
}

void expectDrawable(QWidget* window, const std::string& what) {
    auto check = [&](const QString& text, const QFont& font, const QString& where) {
        QFontMetrics metrics(font);
        // Goes by whole code points, so that a character outside the basic plane is looked up once
        // and not as two surrogates. Spaces and control characters are passed over, as they need
        // no glyph.
        for (char32_t c : text.toUcs4()) {
            if (c <= U' ') continue;
            EXPECT_TRUE(metrics.inFontUcs4(c)) << what << " " << where.toStdString() << ": U+" << std::hex
                                               << static_cast<unsigned>(c) << " has no glyph";
        }
    };
    check(window->windowTitle(), window->font(), "title");
    // isVisibleTo asks whether the child would show if the window did, so the check also works on
    // a window that is still hidden.
    for (QLabel* label : window->findChildren<QLabel*>())
        if (label->isVisibleTo(window)) check(label->text(), label->font(), label->objectName());
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>())
        if (button->isVisibleTo(window)) check(button->text(), button->font(), button->objectName());
    for (QGroupBox* box : window->findChildren<QGroupBox*>())
        if (box->isVisibleTo(window)) check(box->title(), box->font(), box->objectName());
    for (QAbstractItemView* view : window->findChildren<QAbstractItemView*>()) {
        QAbstractItemModel* model = view->model();
        if (!model) continue;
        for (int row = 0; row < model->rowCount(); row++)
            for (int column = 0; column < model->columnCount(); column++)
                check(model->index(row, column).data().toString(), view->font(), "cell");
    }
}

void screenshot(QWidget* window, const std::string& name) {
    window->show();
    // Lets the layout and first paint happen before the picture is taken.
    QApplication::processEvents();
    QImage image = window->grab().toImage();
    std::string why;
    // EXPECT and not ASSERT: a picture that fails is still saved for inspection, and the window is
    // still hidden.
    EXPECT_TRUE(looksDrawn(image, &why)) << name << ": " << why;
    EXPECT_TRUE(image.save(QString::fromStdString(screenshotDir() + "/" + name + ".png"))) << name;
    window->hide();
}
