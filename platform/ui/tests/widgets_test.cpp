// Text fields, formatters, secure fields, tables and timers.
#include <QApplication>
#include <QClipboard>
#include <QtTest/QTest>

#include "UiFixture.h"
#include "platform/ui/SecureTextField.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Timer.h"

using namespace ulvex::ui;

using WidgetsTest = UiTest;

namespace {
// Drives the widgets with simulated keys, clicks and a clipboard, then reads back what they hold.
// The field tests share limits(), which builds a formatter with one cap in characters and one in
// bytes. For the table test, Rows is the data source that TableView asks for texts, heights and
// fonts and hands edits back to. The timer test lets the event loop run until the actions have
// fired.
std::shared_ptr<LimitFormatter> limits(int chars, int bytes) {
    auto f = std::make_shared<LimitFormatter>();
    f->setMaximumLength(chars);
    f->setMaximumSize(bytes);
    return f;
}
}  // namespace

TEST_F(WidgetsTest, FormatterDecidesTypingAndInsertion) {
    TextField field;
    field.setFormatter(limits(20, 20));
    field.show();
    field.setFocus();

    // Keys reach the formatter one at a time, so the first 20 stay and the six from u onwards are
    // refused.
    QTest::keyClicks(&field, "abcdefghijklmnopqrstuvwxyz");  // 26 keys into a field of 20
    EXPECT_EQ(field.text(), "abcdefghijklmnopqrst");

    struct Case {
        const char* name;
        QString start;
        int cursor;
        QString insert;
        QString expected;
        int expectedCursor;
    };
    // An insertion that is too long is cut to the room left in the whole field: 15 characters
    // leave room for 5, so ABCDE goes in, and with the cursor at 5 it ends at 10. The text behind
    // the cursor is kept. One character outside the allowed range refuses the whole insertion, so
    // "x\ty" adds neither letter.
    const Case cases[] = {
        {"paste too long keeps its beginning", "123456789012345", 15, "ABCDEFGHIJ", "123456789012345ABCDE", 20},
        {"paste in the middle", "123456789012345", 5, "ABCDEFGHIJ", "12345ABCDE6789012345", 10},
        {"fits", "abc", 3, "def", "abcdef", 6},
        {"accented letter refused", "abc", 3, QString::fromUtf8("é"), "abc", 3},
        {"tab refused", "abc", 1, "x\ty", "abc", 1},
        {"Chinese refused", "abc", 3, QString::fromUtf8("中"), "abc", 3},
        {"key into a full field refused", "12345678901234567890", 20, "x", "12345678901234567890", 20},
    };
    for (const Case& c : cases) {
        field.setText(c.start);
        field.setCursorPosition(c.cursor);
        field.insertText(c.insert);
        EXPECT_EQ(field.text(), c.expected) << c.name;
        EXPECT_EQ(field.cursorPosition(), c.expectedCursor) << c.name;
    }

    // A real paste (Command/Control-V) goes through the formatter the same way.
    QApplication::clipboard()->setText("ABCDEFGHIJ");
    // Read back first, so that a clipboard that does not work fails here and not as a wrong paste.
    ASSERT_EQ(QApplication::clipboard()->text(), "ABCDEFGHIJ");
    field.setText("123456789012345");
    field.setCursorPosition(15);
    QTest::keyClick(&field, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(field.text(), "123456789012345ABCDE");
    EXPECT_EQ(field.cursorPosition(), 20);

    // A selection is replaced as typing would.
    field.setText("abcdef");
    // Selects three characters from index 1, "bcd", which X then replaces.
    field.setSelection(1, 3);
    QTest::keyClicks(&field, "X");
    EXPECT_EQ(field.text(), "aXef");

    // Byte limit below the character limit.
    field.setFormatter(limits(20, 4));
    field.setText("");
    // Digits take one byte each, so the limit of 4 bytes stops the typing long before 20
    // characters.
    QTest::keyClicks(&field, "123456");
    EXPECT_EQ(field.text(), "1234");
}

TEST_F(WidgetsTest, WiderCharacterSetAndByteLimit) {
    TextField field;
    auto f = limits(10, 6);
    // Chinese is refused by default, as shown above, so the range is widened. Each of the two
    // characters takes 3 bytes in UTF-8, which fills the limit of 6 exactly while the limit of 10
    // characters is far off.
    f->setAllowedRange(0x20, 0xFFFF);
    field.setFormatter(f);
    field.insertText(QString::fromUtf8("中文"));  // 6 bytes
    EXPECT_EQ(field.text(), QString::fromUtf8("中文"));
    field.insertText("a");  // multi-byte text that is too long is refused, not cut
    EXPECT_EQ(field.text(), QString::fromUtf8("中文"));
}

TEST_F(WidgetsTest, SecureFieldHidesAndWipes) {
    SecureTextField field;
    field.setFormatter(limits(20, 20));
    field.show();
    field.setFocus();
    QTest::keyClicks(&field, "s3cret!");
    EXPECT_EQ(field.echoMode(), QLineEdit::Password);
    EXPECT_EQ(field.contextMenuPolicy(), Qt::NoContextMenu);
    EXPECT_EQ(field.secret().str(), "s3cret!");
    // In password mode displayText returns the mask, while secret() still returns what was typed.
    EXPECT_NE(field.displayText(), "s3cret!");

    // No menu on a right click.
    QTest::mouseClick(&field, Qt::RightButton);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);

    // Clearing the visible text is not enough: QLineEdit keeps an undo history, and
    // textBeforeEdit() must be empty as well.
    field.wipe();
    EXPECT_TRUE(field.text().isEmpty());
    EXPECT_TRUE(field.textBeforeEdit().isEmpty());
    field.undo();
    EXPECT_TRUE(field.text().isEmpty()) << "the secret came back through undo";
}

namespace {
// Keeps each row as a pair: column "name" is the first half, and other column names reach the
// second. table must be set before heights are asked for, because heightOfRow uses its font and
// column width.
struct Rows : TableDataSource {
    std::vector<std::pair<QString, QString>> rows;
    TableView* table = nullptr;
    int numberOfRows() const override { return static_cast<int>(rows.size()); }
    QString objectValue(const QString& column, int row) const override {
        return column == "name" ? rows[row].first : rows[row].second;
    }
    void setObjectValue(const QString& value, const QString& column, int row) override {
        (column == "name" ? rows[row].first : rows[row].second) = value;
    }
    int heightOfRow(int row) const override {
        // Only the value text is measured, so a long name would not make its row higher.
        return table->cellHeight(rows[row].second, table->font(), table->columnWidth("value"));
    }
    void willDisplayCell(QFont& font, const QString&, int row) const override { font.setBold(row == 0); }
    bool shouldSelectRow(int) const override { return false; }
};
}  // namespace

TEST_F(WidgetsTest, TableRowsHeightsFontsAndSelection) {
    TableView table;
    Rows rows;
    rows.table = &table;
    rows.rows = {{"Amount:", "100.00"}, {"Payee:", QString("A long payee name that wraps ").repeated(6)}};
    table.addColumn("name", "Name", 100);
    table.addColumn("value", "Value", 160);
    table.setDataSource(&rows);
    table.resize(300, 300);
    table.show();

    ASSERT_EQ(table.model()->rowCount(), 2);
    EXPECT_EQ(table.cellText(1, "name"), "Payee:");
    EXPECT_EQ(table.rowHeight(0), table.defaultRowHeight());
    // The payee text is 29 characters repeated 6 times, 174 in all, which needs more than two
    // lines in a column 160 wide.
    EXPECT_GT(table.rowHeight(1), 2 * table.defaultRowHeight());
    EXPECT_TRUE(table.model()->data(table.model()->index(0, 1), Qt::FontRole).value<QFont>().bold());
    EXPECT_FALSE(table.model()->data(table.model()->index(1, 1), Qt::FontRole).value<QFont>().bold());

    // The click lands in the middle of a real cell, so the empty selection comes from
    // shouldSelectRow answering false.
    QTest::mouseClick(table.viewport(), Qt::LeftButton, {}, table.visualRect(table.model()->index(0, 0)).center());
    EXPECT_TRUE(table.selectionModel()->selectedIndexes().isEmpty());

    // Model column 1 is "value", so the edit travels through setObjectValue into the second half
    // of the pair.
    table.model()->setData(table.model()->index(0, 1), "200.00", Qt::EditRole);
    EXPECT_EQ(rows.rows[0].second, "200.00");
    // rows is declared after table and destroyed before it, so the table lets go of it first.
    table.setDataSource(nullptr);
    EXPECT_EQ(table.model()->rowCount(), 0);
}

TEST_F(WidgetsTest, TimersOnceRepeatingAndInvalidatedInsideTheirAction) {
    int once = 0, repeating = 0;
    auto a = Timer::scheduled(10, false, [&](Timer&) { once++; });
    // The action receives its own timer and ends it at the third call, so invalidating from inside
    // must work.
    auto b = Timer::scheduled(10, true, [&](Timer& t) {
        if (++repeating == 3) t.invalidate();
    });
    EXPECT_TRUE(QTest::qWaitFor([&] { return once == 1 && repeating == 3; }, 5000));
    QTest::qWait(50);  // nothing more arrives
    EXPECT_EQ(once, 1);
    // A timer that does not repeat becomes invalid by itself after firing.
    EXPECT_FALSE(a->isValid());
    EXPECT_EQ(repeating, 3);
    EXPECT_FALSE(b->isValid());
}
