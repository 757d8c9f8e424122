// The key-information dialog ("ViewKeyInfo"): label, serial number, capacity and remaining PIN
// tries of a key, as the main window passes them, and OK.
#pragma once
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

#include "WindowController.h"

namespace UlvexTools {

class ViewKeyInfoController : public WindowController {
    Q_OBJECT
public:
    explicit ViewKeyInfoController(QWidget* parent = nullptr);

    // Language, slot id, label, serial number, capacity text, remaining-tries text: copied.
    void initParam(const std::string& lang, unsigned long slotID, const std::string& label,
                   const std::string& serialNumber, const std::string& capacity, const std::string& remainTimes);

    unsigned long slotID() const { return _slotID; }
    void refreshUILanguage() override;

protected:
    void awakeFromNib() override;

private:
    unsigned long _slotID = 0;
    std::string _lable, _serialNumber, _capacity, _remainTimes;
    QGroupBox* groupBox;
    QLabel *labelProperty, *serialNumberProperty, *capabilityProperty, *pinRetryCountProperty;
    QLabel *labelValue, *serialNumberValue, *capabilityValue, *pinRetryCountValue;
    QPushButton* done_;
};

}  // namespace UlvexTools
