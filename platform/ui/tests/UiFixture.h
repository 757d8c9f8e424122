// Fixture of the user-interface tests: a private root with the localisation framework installed
// and the process's Qt application.
#pragma once
#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>
#include <map>
#include <memory>
#include <string>

#include "LanguageFixture.h"

class UiTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::unique_ptr<j6test::LanguageRoot> m_root;
};

// The string tables of the three language folders in the source tree: folder name -> table.
std::map<std::string, std::map<std::string, std::string>> sourceLanguageTables();

// The folder for screenshots in the build tree (created when missing).
std::string screenshotDir();

// Checks that every character the window shows (title, visible labels, buttons and group titles,
// the cells of its tables) has a glyph in the font it is drawn with; what names the window in
// the failure messages.
void expectDrawable(QWidget* window, const std::string& what);

// Shows the window, checks that its picture looks drawn (looksDrawn) and saves it as
// screenshots/NAME.png in the build tree; the window is hidden again.
void screenshot(QWidget* window, const std::string& name);

// True when the image has enough distinct colours and drawn (dark) pixels to show a window with
// text, not an empty or uniform area.
bool looksDrawn(const QImage& image, std::string* why);
