// Fixture of the user-interface tests: a private root with the localisation framework installed
// and the process's Qt application.
#pragma once
#include <gtest/gtest.h>

#include <QImage>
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

// True when the image has enough distinct colours and drawn (dark) pixels to show a window with
// text, not an empty or uniform area.
bool looksDrawn(const QImage& image, std::string* why);
