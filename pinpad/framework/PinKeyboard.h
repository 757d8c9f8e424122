// The on-screen keyboard of the PIN dialogs: 73 keys in five rows below the fields, the ten
// digits in a fresh random order at every showing.
#pragma once
#include <QPushButton>
#include <QString>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "PinPadApi.h"

class J6PINPAD_API PinKeyboard : public QWidget {
    Q_OBJECT
public:
    enum { kKeyCount = 73, kDigitFirst = 44, kCaseKey = 42, kHeightGrowth = 190, kWidthGrowth = 186 };
    enum Action { Input, Cancel, Enter, Case, Clear, Back };

    // onAction is called for every key press with the action and, for a character key, its
    // character.
    PinKeyboard(QWidget* parent, std::string langId, std::function<void(Action, const QString&)> onAction);

    // Creates the keys on first use (digits shuffled) or reshuffles the digits, then shows and
    // enables every key, laid out in an area of width x height.
    void layOutKeyBoard(int width, int height);
    void hideKeys();
    // Small letters <-> capitals on the 26 letter keys and the case key's text.
    void switchCase();

    const std::vector<QPushButton*>& btnBuffer() const { return _btnBuffer; }
    bool bChar() const { return _bChar; }
    // The character of a key (its title; "&" is shown doubled on the button).
    static QString keyTitle(const QPushButton* key);

    // The items in a uniformly random order, drawn from the system's secure random source.
    static std::vector<QString> randomKeys(const std::vector<QString>& items);

private:
    void createKeys(int width, int height);
    void setTitle(QPushButton* key, const QString& title);
    std::string m_langId;
    std::function<void(Action, const QString&)> m_onAction;
    std::vector<QPushButton*> _btnBuffer;
    std::vector<QString> _btnArray;
    bool _bChar = false;
};
