// A small PIN dialog written on the layer the way the suite's dialogs are: localised texts,
// a name field with a formatter, a secure PIN field, a sheet for refused input, a countdown
// timer, a nested modal run and closing on the removal notification of its slot.
#pragma once
#include <QLabel>
#include <QPushButton>
#include <memory>
#include <string>
#include <thread>

#include "platform/ui/NotificationCenter.h"
#include "platform/ui/SecureTextField.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Timer.h"
#include "platform/ui/Window.h"

class SampleDialog : public ulvex::ui::Window, public ulvex::ui::TableDataSource {
    Q_OBJECT
public:
    SampleDialog(const std::string& lcid, unsigned slotId, int minPin = 6, int maxPin = 20);
    ~SampleDialog() override;

    // Runs modally: 1 OK, 0 cancelled or closed, 3 the dialog's key was removed.
    int run();

    QString name() const { return m_name->text(); }
    ulvex::ui::SecureString pin() const { return m_pin->secret(); }
    int ticks() const { return m_ticks; }
    int innerResult() const { return m_innerResult; }
    std::thread::id closedOn() const { return m_closedOn; }
    std::thread::id removalSeenOn() const { return m_removalSeenOn; }

    int numberOfRows() const override { return 2; }
    QString objectValue(const QString& column, int row) const override;
    void willDisplayCell(QFont& font, const QString& column, int row) const override;
    int heightOfRow(int row) const override;
    bool shouldSelectRow(int) const override { return false; }

private:
    void done();
    void more();
    QString text(const char* key) const;

    std::string m_lcid;
    unsigned m_slotId;
    int m_minPin, m_maxPin;
    int m_result = 0;
    int m_ticks = 0;
    int m_innerResult = 0;
    std::thread::id m_closedOn, m_removalSeenOn;
    ulvex::ui::TextField* m_name;
    ulvex::ui::SecureTextField* m_pin;
    QLabel* m_countdown;
    ulvex::ui::TableView* m_table;
    std::unique_ptr<ulvex::ui::Timer> m_timer;
    ulvex::ui::ObserverSet m_observers;
};
