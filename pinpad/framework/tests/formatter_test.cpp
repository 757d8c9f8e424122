// The PIN fields' formatter, the safe text field's shortcuts and the window's right-click rule.
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <QtTest/QTest>

#include "HVRSaftTextField.h"
#include "HVRTextFieldFormatter.h"
#include "HVRWindow.h"
#include "UiFixture.h"
#include "platform/ui/SecureTextField.h"

using namespace ulvex::ui;
using FormatterTest = UiTest;

namespace {
// Character and byte limits are set separately. The tests here pass 20 for both, and one ASCII
// character is one byte in UTF-8, so for such text both are reached together.
std::shared_ptr<HVRTextFieldFormatter> pinFormatter(int chars, int bytes) {
    auto f = std::make_shared<HVRTextFieldFormatter>();
    f->setMaximumLength(chars);
    f->setMaximumSize(bytes);
    return f;
}
}  // namespace

// Without limits set, both stand at INT_MAX, and text passes unchanged in both directions between
// string and object value.
TEST_F(FormatterTest, StartsUnlimitedAndKeepsItsText) {
    HVRTextFieldFormatter f;
    EXPECT_EQ(f.maximumLength(), INT_MAX);
    EXPECT_EQ(f.maximumSize(), INT_MAX);
    QString object;
    EXPECT_TRUE(f.getObjectValue(object, "abc"));
    EXPECT_EQ(object, "abc");
    EXPECT_EQ(f.stringForObjectValue("x1"), "x1");
}

TEST_F(FormatterTest, LimitsTypingAndCutsAPaste) {
    SecureTextField field;
    field.setFormatter(pinFormatter(20, 20));
    field.show();
    field.setFocus();
    QTest::keyClicks(&field, "abcdefghijklmnopqrst");
    QTest::keyClicks(&field, "u");  // a 21st character
    // The key that would pass the limit is dropped: it neither replaces the last letter nor clears
    // the field.
    EXPECT_EQ(field.text(), "abcdefghijklmnopqrst");

    // The field is full at this point, so without the wipe the fifteen digits would be refused.
    field.wipe();
    QTest::keyClicks(&field, "123456789012345");
    field.insertText("ABCDEFGHIJ");  // a paste of 10 into 15: the first 5 fit
    EXPECT_EQ(field.text(), "123456789012345ABCDE");
    // The cursor stands after the last kept character, 15 + 5 = 20, not at 25 where the whole
    // paste would have ended.
    EXPECT_EQ(field.cursorPosition(), 20);
}

TEST_F(FormatterTest, RefusesCharactersOutsidePrintableAscii) {
    TextField field;
    field.setFormatter(pinFormatter(20, 20));
    for (const QString& bad : {QString::fromUtf8("\xc3\xa9"), QString("\t"), QString::fromUtf8("\xe4\xb8\xad")}) {
        field.clear();
        field.insertText("ab" + bad);
        // One refused character rejects the whole insertion, so even the good "ab" is not kept.
        // This differs from a paste that is only too long, which is cut to fit.
        EXPECT_EQ(field.text(), "") << bad.toStdString();
    }
    // Space and tilde are the first and last printable ASCII characters, so this shows that both
    // ends of the range are accepted.
    field.insertText(" ~!");
    EXPECT_EQ(field.text(), " ~!");
}

TEST_F(FormatterTest, SafeFieldCopiesOnlyASelection) {
    HVRWindow window;
    auto* field = new HVRSaftTextField(&window);
    new QVBoxLayout(&window);
    window.layout()->addWidget(field);
    window.show();
    // A widget reports hasFocus() only inside the active window, so the window is activated before
    // the focus is set.
    QApplication::setActiveWindow(&window);
    field->setFocus();
    ASSERT_TRUE(field->hasFocus());
    // A known clipboard text makes an unwanted copy visible: it must still be "before" after the
    // first attempt.
    QApplication::clipboard()->setText("before");
    field->setText("secret");
    field->deselect();
    QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
    EXPECT_FALSE(field->performKeyEquivalent(&copy));  // no selection: the event goes on
    EXPECT_EQ(QApplication::clipboard()->text(), "before");
    field->selectAll();
    EXPECT_TRUE(field->performKeyEquivalent(&copy));
    EXPECT_EQ(QApplication::clipboard()->text(), "secret");
    // The whole text is still selected here, so the false result comes from the key and not from a
    // lack of selection.
    QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
    EXPECT_FALSE(field->performKeyEquivalent(&other));
}

namespace {
// Counts presses of whichever button gets through to the widget, so a click that the window drops
// leaves the number unchanged.
class PressCounter : public QWidget {
public:
    using QWidget::QWidget;
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent*) override { presses++; }
};
}  // namespace

TEST_F(FormatterTest, WindowDropsRightClicksWhileASecureFieldHasFocus) {
    HVRWindow window;
    auto* layout = new QVBoxLayout(&window);
    auto* secure = new SecureTextField(&window);
    auto* plain = new TextField(&window);
    auto* target = new PressCounter(&window);
    // QTest clicks the middle of the widget, and an empty QWidget has no size of its own to ask of
    // the layout.
    target->setMinimumSize(40, 40);
    layout->addWidget(secure);
    layout->addWidget(plain);
    layout->addWidget(target);
    window.show();
    QApplication::setActiveWindow(&window);

    secure->setFocus();
    QTest::mouseClick(target, Qt::RightButton);
    EXPECT_EQ(target->presses, 0);
    // The left button still gets through with the secure field focused, so the rule concerns the
    // right button only.
    QTest::mouseClick(target, Qt::LeftButton);
    EXPECT_EQ(target->presses, 1);

    plain->setFocus();
    QTest::mouseClick(target, Qt::RightButton);
    // The counter is never reset: 0 after the dropped click, 1 after the left click, 2 after this
    // right click.
    EXPECT_EQ(target->presses, 2);
}
