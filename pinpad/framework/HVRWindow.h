// The framework's window: drops a right click while a secure field has the focus, so that no
// context menu ever opens over a PIN.
#pragma once
#include "PinPadApi.h"
#include "platform/ui/Window.h"

class J6PINPAD_API HVRWindow : public ulvex::ui::Window {
    Q_OBJECT
public:
    explicit HVRWindow(QWidget* parent = nullptr);
    ~HVRWindow() override;
};
