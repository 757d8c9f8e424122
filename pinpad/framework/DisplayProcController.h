// The key-generation wait window ("DisplayProcController"): animated dots until the worker
// posts "NSDisplayProcClose".
#pragma once
#include <QLabel>
#include <any>
#include <atomic>
#include <memory>
#include <string>

#include "HVRWindow.h"
#include "platform/ui/NotificationCenter.h"
#include "platform/ui/Timer.h"

class J6PINPAD_API DisplayProcController : public HVRWindow {
    Q_OBJECT
public:
    DisplayProcController();
    ~DisplayProcController() override;

    // lcid, the text to show, the caller's key-generation parameter object.
    void initParam(int lcid, const char* info, std::any genkeyParam);

    // Listens for "NSDisplayProcClose", then posts "GenKeyStartThread" {"GenKeyParam": the
    // parameter object} so that the worker starts, and runs modally until the close arrives
    // (also when it arrived before the run began).
    void runModalDialog(std::any param = {});

    bool closed() const { return m_closed; }
    int nLoop() const { return _nLoop; }

private:
    void tick();
    void handleWindowClose();

    QLabel* _info;
    std::string _langId = "2052";
    QString _msg;
    std::unique_ptr<ulvex::ui::Timer> _timer;
    int _nLoop = 2;
    std::any _param;
    std::atomic<bool> m_closed{false};
    ulvex::ui::ObserverSet m_observers;
};
