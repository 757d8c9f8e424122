// The tools app's label formatter, its window's right-click rule and the centred button title.
#include <QApplication>
#include <QContextMenuEvent>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include "ButtonMultiLineCell.h"
#include "HVRTextFieldFormatter.h"
#include "HVRWindow.h"
#include "UiFixture.h"
#include "platform/ui/TextField.h"

using WidgetsTest = UiTest;

namespace {

// Both limits are set because the size starts at 0, which would refuse all text.
std::shared_ptr<UlvexTools::HVRTextFieldFormatter> labelLimits(int units = 10, int bytes = 32) {
    auto f = std::make_shared<UlvexTools::HVRTextFieldFormatter>();
    f->setMaximumLength(units);
    f->setMaximumSize(bytes);
    return f;
}

// Each of these characters is one UTF-16 unit and three UTF-8 bytes, so the ten take 10 units and
// 30 bytes and fit both limits.
const QString kTenChinese = QString::fromUtf8("一二三四五六七八九十");
const QString kNineChinese = QString::fromUtf8("一二三四五六七八九");
const QString kFace = QString::fromUtf8("\xF0\x9F\x98\x80");  // one character, two UTF-16 units

}  // namespace

TEST_F(WidgetsTest, LabelFormatterCutsInsertedTextToTheLimits) {
    // Each row inserts text at a cursor position into a start text, and gives the text and cursor
    // expected afterwards.
    struct Case {
        const char* name;
        int units, bytes;
        QString start;
        int cursor;
        QString insert;
        QString expected;
        int expectedCursor;
    };
    // The unit limit cuts "ab" plus ten characters to 2 + 8. With 20 units allowed the byte limit
    // decides: 32 bytes hold ten characters of 3 bytes, an eleventh would need 33. Nine characters
    // plus a pair make 11 units, so the pair goes as a whole.
    const Case cases[] = {
        {"twelve letters pasted keep ten", 10, 32, "", 0, "ABCDEFGHIJKL", "ABCDEFGHIJ", 10},
        {"ten Chinese characters fit", 10, 32, "", 0, kTenChinese, kTenChinese, 10},
        {"multi-byte paste is cut, not refused", 10, 32, "ab", 2, kTenChinese, "ab" + kTenChinese.left(8), 10},
        {"the byte limit bites too", 20, 32, "", 0, kTenChinese + kTenChinese, kTenChinese, 10},
        {"a pair that does not fit whole is dropped whole", 10, 32, kNineChinese, 9, kFace, kNineChinese, 9},
        {"the cut keeps what fits before the pair", 10, 32, "ABCDEFGH", 8, "X" + kFace, "ABCDEFGHX", 9},
        {"a pair that fits is kept", 10, 32, "ABCDEFGH", 8, kFace, "ABCDEFGH" + kFace, 10},
        {"paste in the middle", 10, 32, "ABCDEFGH", 2, "xyz", "ABxyCDEFGH", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new field for each row, so no text or cursor is carried over.
        ulvex::ui::TextField field;
        field.setFormatter(labelLimits(c.units, c.bytes));
        field.setText(c.start);
        // Set after the text, because the position counts within it.
        field.setCursorPosition(c.cursor);
        field.insertText(c.insert);
        EXPECT_EQ(field.text(), c.expected);
        // The cursor ends behind the part that was kept, not at the end of the text: in the last
        // row 2 + 2 = 4, with "CDEFGH" after it.
        EXPECT_EQ(field.cursorPosition(), c.expectedCursor);
    }
}

TEST_F(WidgetsTest, LabelFormatterRefusesAKeyIntoAFullFieldAndNeedsItsSize) {
    ulvex::ui::TextField field;
    field.setFormatter(labelLimits());
    field.show();
    // The field is shown and focused first, as it would be when a user types into it.
    field.setFocus();
    QTest::keyClicks(&field, "ABCDEFGHIJ");
    // The eleventh unit: nothing of the insertion fits, so text and cursor stay as they were.
    QTest::keyClicks(&field, "K");
    EXPECT_EQ(field.text(), "ABCDEFGHIJ");
    EXPECT_EQ(field.cursorPosition(), 10);

    // A formatter whose maximum size was never set takes no text at all.
    ulvex::ui::TextField unset;
    auto formatter = std::make_shared<UlvexTools::HVRTextFieldFormatter>();
    EXPECT_EQ(formatter->maximumLength(), INT_MAX);
    // With a limit of 0 bytes even one letter is too long, while the length limit plays no part.
    EXPECT_EQ(formatter->maximumSize(), 0);
    unset.setFormatter(formatter);
    unset.insertText("abc");
    EXPECT_EQ(unset.text(), "");
}

namespace {

// Counts the context menu requests that reach the field, in place of opening a menu.
class MenuCountingField : public ulvex::ui::TextField {
public:
    using TextField::TextField;
    int menus = 0;

protected:
    void contextMenuEvent(QContextMenuEvent* e) override {
        // The base class is not called, so no real menu pops up in the middle of the test.
        // Accepting the event keeps it from going on to the parent widget.
        menus++;
        e->accept();
    }
};

// Counts right presses on any widget type. The press is still passed on to the base class, so the
// widget behaves as usual.
template <class Base>
class RightPressCounter : public Base {
public:
    using Base::Base;
    int rightPresses = 0;

protected:
    void mousePressEvent(QMouseEvent* e) override {
        if (e->button() == Qt::RightButton) rightPresses++;
        Base::mousePressEvent(e);
    }
};

// What got through to each of the three widgets.
struct RightClickCounts {
    int fieldMenus, areaPresses, buttonPresses;
};

// A right click as the window system gives it: the press, then the context menu.
void rightClick(QWidget* w) {
    // QTest sends only the press and the release; the menu request is a separate event and has to
    // be made by hand.
    QTest::mouseClick(w, Qt::RightButton);
    QContextMenuEvent menu(QContextMenuEvent::Mouse, w->rect().center(), w->mapToGlobal(w->rect().center()));
    // sendEvent delivers at once and passes the application's event filters, so the count is final
    // when it returns.
    QApplication::sendEvent(w, &menu);
}

// Right clicks into the focused text field, into an area that takes no focus, and on a button.
template <class WindowType>
RightClickCounts rightClicks() {
    // The window owns the widgets below and lives on the stack; the counts are copied into the
    // result before it is destroyed.
    WindowType window;
    auto* layout = new QVBoxLayout(&window);
    auto* field = new MenuCountingField(&window);
    auto* area = new RightPressCounter<QWidget>(&window);
    // An empty widget asks for no space of its own, so it needs a minimum size to be clickable.
    area->setMinimumSize(40, 40);
    auto* button = new RightPressCounter<QPushButton>("Button", &window);
    layout->addWidget(field);
    layout->addWidget(area);
    layout->addWidget(button);
    window.show();
    // A widget gets the keyboard focus only in the active window, so this comes before setFocus.
    QApplication::setActiveWindow(&window);
    field->setFocus();
    rightClick(field);
    // The area takes no focus, so the field still has it during this click. The button comes last
    // because its click may move the focus, which would change the area's result.
    QTest::mouseClick(area, Qt::RightButton);
    QTest::mouseClick(button, Qt::RightButton);
    return {field->menus, area->rightPresses, button->rightPresses};
}

}  // namespace

TEST_F(WidgetsTest, WindowKeepsContextMenusOutOfTextFields) {
    // A plain window shows that the clicks do reach the widgets and open the field's menu.
    const RightClickCounts plain = rightClicks<ulvex::ui::Window>();
    // Without these ones the zeros below would prove nothing: they could also mean that the clicks
    // never arrived.
    EXPECT_EQ(plain.fieldMenus, 1);
    EXPECT_EQ(plain.areaPresses, 1);
    EXPECT_EQ(plain.buttonPresses, 1);

    const RightClickCounts tools = rightClicks<UlvexTools::HVRWindow>();
    // The menu request is sent straight to the field, so dropping the mouse press alone would not
    // give 0 here.
    EXPECT_EQ(tools.fieldMenus, 0);
    EXPECT_EQ(tools.areaPresses, 0);    // dropped while the text field has the focus
    EXPECT_EQ(tools.buttonPresses, 1);  // a button takes the focus with the click and behaves normally
}

TEST_F(WidgetsTest, ButtonTitleIsCentredVertically) {
    UlvexTools::ButtonMultiLineCell button("Line one\nLine two");
    button.setObjectName("ButtonMultiLineCell");
    // A fixed size, from which the expected centre of 90 and 40 below follows.
    button.resize(180, 80);
    const QFontMetrics metrics(UlvexTools::ButtonMultiLineCell::titleFont());
    EXPECT_EQ(UlvexTools::ButtonMultiLineCell::titleFont().pointSize(), 12);

    const QRect drawn = UlvexTools::ButtonMultiLineCell::titleRect(button.text(), &button);
    // Two lines need about twice the font's height; 2 pixels are left for rounding.
    EXPECT_GE(drawn.height(), 2 * metrics.height() - 2);
    EXPECT_EQ(drawn.y(), (80 - drawn.height()) / 2);
    EXPECT_EQ(drawn.x(), 0);
    EXPECT_EQ(drawn.width(), 180);
    // The null painter makes this a measurement only; the result is the text's own size at the
    // origin, not the place where it is drawn.
    const QRect used = UlvexTools::ButtonMultiLineCell::drawTitle(button.text(), button.rect(), &button, nullptr);
    EXPECT_EQ(used.topLeft(), QPoint(0, 0));
    EXPECT_EQ(used.height(), drawn.height());
    // The text's width, unlike the full 180 of titleRect.
    EXPECT_LT(used.width(), 180);
    EXPECT_GT(used.width(), metrics.horizontalAdvance("Line"));

    const QRect alone = UlvexTools::ButtonMultiLineCell::titleRect(button.text(), nullptr);
    // Without a control there is no height to centre in and no width to fill.
    EXPECT_EQ(alone.y(), 0);
    EXPECT_EQ(alone.width(), 0);

    // The ink of the drawn title sits in the middle of the button.
    button.show();
    // Lets the pending show and paint events run before the picture is taken.
    QApplication::processEvents();
    const QImage image = button.grab().toImage();
    image.save(QString::fromStdString(screenshotDir() + "/ButtonMultiLineCell.png"));
    // Start values that the first dark pixel replaces: left begins beyond the right edge and right
    // before the left one. A top still at -1 means that nothing was found.
    int top = -1, bottom = -1, left = image.width(), right = -1;
    // The outer 6 pixels are skipped so that the button's border is not taken for ink. Only pixels
    // darker than grey 100 count, which leaves out the pale edges of the letters.
    for (int y = 6; y < image.height() - 6; y++)
        for (int x = 6; x < image.width() - 6; x++)
            if (qGray(image.pixel(x, y)) < 100) {
                if (top < 0) top = y;
                bottom = y;
                left = std::min(left, x);
                right = std::max(right, x);
            }
    ASSERT_GE(top, 0) << "no title drawn";
    // The picture is in device pixels: on a screen with scale 2 it is 160 high, the ratio is 2,
    // and the checks below get back to the button's own units.
    const double ratio = image.height() / 80.0;
    // The tolerance is needed because the letters do not fill their line boxes evenly above and
    // below.
    EXPECT_NEAR((top + bottom) / 2.0 / ratio, 40.0, 4.0);
    EXPECT_NEAR((left + right) / 2.0 / ratio, 90.0, 6.0);
    EXPECT_GT((bottom - top) / ratio, metrics.height());  // two lines, not one
}
