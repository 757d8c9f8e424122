// Every text of the three language folders is drawable by the font the windows use.
#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>

#include "UiFixture.h"
#include "platform/ui/Application.h"

using FontTest = UiTest;

// Settles first which font is in use, then looks up each non-space character of each language
// table in its metrics. A missing glyph is reported without stopping, so one run lists them all.
TEST_F(FontTest, EveryLocalisedTextIsDrawable) {
    QFont font = ulvex::ui::uiFont();
    QFontInfo info(font);
    // QFontInfo names the family Qt really picked. With a substitute, the lookups below would
    // speak about another font, so the test stops here.
    ASSERT_EQ(info.family(), "WenQuanYi Zen Hei") << "install fonts-wqy-zenhei";
    EXPECT_EQ(QApplication::font().family(), font.family());
    QFontMetrics metrics(font);
    int checked = 0;
    for (const auto& [folder, table] : sourceLanguageTables()) {
        ASSERT_FALSE(table.empty()) << folder;
        for (const auto& [key, value] : table) {
            for (char32_t c : QString::fromStdString(value).toUcs4()) {
                if (c == U' ') continue;
                EXPECT_TRUE(metrics.inFontUcs4(c))
                    << folder << " " << key << ": U+" << std::hex << static_cast<unsigned>(c) << " has no glyph";
                checked++;
            }
        }
    }
    // Tables that load but hold next to nothing would otherwise pass.
    EXPECT_GT(checked, 1000);
}
