/*
 * Builds the key widgets once from a fixed table and reports their clicks through the one callback
 * given to the constructor. layOutKeyBoard() either creates the keys or reshuffles the digits on
 * the existing ones, and switchCase() rewrites the letters in place. A key's current character
 * lives in its "keyTitle" property, read at the click, so changed titles need no new connections.
 * Keys are found by their position in _btnBuffer, which has to stay in creation order.
 */
#include "PinKeyboard.h"

#include <openssl/rand.h>

#include <cstdint>
#include <stdexcept>

#include "PadText.h"
#include "platform/ui/Application.h"

namespace {

// The table's order fixes the buffer positions, function key last in its row: 0 to 13, 14 to 27,
// 28 to 42, 43 to 57, 58 to 72. Adding or moving a character means adapting kDigitFirst, kCaseKey
// and isLetterPosition().
struct Row {
    const char* chars;  // character keys, left to right (digits of row 3 are placed at random)
    const char* functionKey;
    PinKeyboard::Action action;
};

// Row 0 is the bottom row.
const Row kRows[5] = {
    {"zxcvbnm,./<>?", "PAD_CANCEL", PinKeyboard::Cancel},
    {"asdfghjkl;':\"", "PAD_ENTER", PinKeyboard::Enter},
    {"qwertyuiop[]{}", "PAD_CAPS", PinKeyboard::Case},
    {"`0123456789-=\\", "PAD_CLEAR", PinKeyboard::Clear},
    {"~!@#$%^&*()_+|", "PAD_BACK", PinKeyboard::Back},
};

// Buffer positions of the letter keys: z..m, a..l, q..p.
bool isLetterPosition(int i) { return (i >= 0 && i <= 6) || (i >= 14 && i <= 22) || (i >= 28 && i <= 37); }

std::vector<QString> digitTitles() {
    std::vector<QString> digits;
    for (char c = '0'; c <= '9'; c++) digits.push_back(QString(QChar(c)));
    return digits;
}

}  // namespace

PinKeyboard::PinKeyboard(QWidget* parent, std::string langId, std::function<void(Action, const QString&)> onAction)
    : QWidget(parent), m_langId(std::move(langId)), m_onAction(std::move(onAction)) {
    setObjectName("_keyboard");
    hide();
}

// Draws without replacement, so the result is a permutation of the items. A failing random source
// throws instead of giving a predictable order; both callers draw before they touch a key, so the
// keys stay as they were.
std::vector<QString> PinKeyboard::randomKeys(const std::vector<QString>& items) {
    std::vector<QString> rest = items, result;
    while (!rest.empty()) {
        uint32_t r = 0;
        if (RAND_bytes(reinterpret_cast<unsigned char*>(&r), sizeof r) != 1)
            throw std::runtime_error("no random bytes for the keyboard");
        size_t pick = r % rest.size();
        result.push_back(rest[pick]);
        rest.erase(rest.begin() + static_cast<std::ptrdiff_t>(pick));
    }
    return result;
}

QString PinKeyboard::keyTitle(const QPushButton* key) { return key->property("keyTitle").toString(); }

// Qt takes a single "&" in a button's text as a shortcut mark, so only the shown copy doubles it;
// the property keeps the real character.
void PinKeyboard::setTitle(QPushButton* key, const QString& title) {
    key->setProperty("keyTitle", title);
    QString shown = title;
    key->setText(shown.replace("&", "&&"));
}

void PinKeyboard::createKeys(int width, int height) {
    // A row spans 16 key widths, 14 one-pixel gaps and two margins of 10: a width of 674 gives
    // keys of 40. The function key takes 2 widths after 14 characters, or 3 and a gap after 13, so
    // the right edges line up.
    const int a = (width - 20 - 14) / 16;
    const int h = (height - 10 - 4) / 5;
    QFont font = ulvex::ui::uiFont();
    font.setPointSize(16);
    const std::vector<QString> digits = randomKeys(digitTitles());
    for (int r = 0; r < 5; r++) {
        const Row& row = kRows[r];
        // The area's origin is its top left here; row 0 stands at the bottom.
        const int y = height - (5 + r * (h + 1)) - h;
        _btnArray.clear();
        for (const char* c = row.chars; *c; c++) _btnArray.push_back(QString(QChar(*c)));
        if (r == 3)
            for (int d = 0; d < 10; d++) _btnArray[1 + d] = digits[d];
        const int n = static_cast<int>(_btnArray.size());
        for (int i = 0; i < n; i++) {
            auto* key = new QPushButton(this);
            key->setObjectName(QString("_key%1").arg(_btnBuffer.size()));
            key->setFocusPolicy(Qt::NoFocus);  // the field keeps the focus, as with a person's typing
            key->setFont(font);
            setTitle(key, _btnArray[i]);
            key->setGeometry(10 + i * (a + 1), y, a, h);
            connect(key, &QPushButton::clicked, this, [this, key] { m_onAction(Input, keyTitle(key)); });
            _btnBuffer.push_back(key);
        }
        auto* fn = new QPushButton(this);
        fn->setObjectName(QString("_key%1").arg(_btnBuffer.size()));
        fn->setFocusPolicy(Qt::NoFocus);
        fn->setFont(font);
        setTitle(fn, padText(row.functionKey, m_langId));
        fn->setGeometry(10 + n * (a + 1), y, n == 13 ? 3 * a + 1 : 2 * a, h);
        const Action action = row.action;
        connect(fn, &QPushButton::clicked, this, [this, action] { m_onAction(action, QString()); });
        _btnBuffer.push_back(fn);
    }
    _btnArray.clear();
}

// The size counts only at the first call; later calls keep the old geometry and the current letter
// case.
void PinKeyboard::layOutKeyBoard(int width, int height) {
    if (_btnBuffer.empty()) {
        createKeys(width, height);
    } else {
        const std::vector<QString> digits = randomKeys(digitTitles());
        for (int d = 0; d < 10; d++) setTitle(_btnBuffer[kDigitFirst + d], digits[d]);
    }
    for (QPushButton* key : _btnBuffer) {
        key->setEnabled(true);
        key->show();
    }
}

void PinKeyboard::hideKeys() {
    for (QPushButton* key : _btnBuffer) {
        key->setEnabled(false);
        key->hide();
    }
}

void PinKeyboard::switchCase() {
    if (_btnBuffer.empty()) return;
    const bool toCapitals = !_bChar;
    for (int i = 0; i < static_cast<int>(_btnBuffer.size()); i++) {
        if (!isLetterPosition(i)) continue;
        QString title = keyTitle(_btnBuffer[i]);
        setTitle(_btnBuffer[i], toCapitals ? title.toUpper() : title.toLower());
    }
    _bChar = toCapitals;
    // The case key names what its next press gives, not the present state.
    setTitle(_btnBuffer[kCaseKey], padText(toCapitals ? "PAD_LOWERCASE" : "PAD_CAPS", m_langId));
}
