/*
 * Shows four facts about a key as ready-made text inside a group box. initParam stores them and
 * must run before the window first loads, because awakeFromNib copies them into the value labels
 * only that once. refreshUILanguage touches the captions and titles alone, so a language change
 * leaves the values as they are.
 */
#include "ViewKeyInfoController.h"

#include <QVBoxLayout>

#include "DialogLayout.h"

namespace UlvexTools {

ViewKeyInfoController::ViewKeyInfoController(QWidget* parent) : WindowController("ViewKeyInfo", parent) {
    groupBox = new QGroupBox(this);
    groupBox->setObjectName("groupBox");
    // Children of the group box, since its layout, not the dialog's, places them.
    labelProperty = namedLabel(groupBox, "labelProperty");
    serialNumberProperty = namedLabel(groupBox, "serialNumberProperty");
    capabilityProperty = namedLabel(groupBox, "capabilityProperty");
    pinRetryCountProperty = namedLabel(groupBox, "pinRetryCountProperty");
    labelValue = namedLabel(groupBox, "labelValue", true);
    serialNumberValue = namedLabel(groupBox, "serialNumberValue", true);
    capabilityValue = namedLabel(groupBox, "capabilityValue", true);
    pinRetryCountValue = namedLabel(groupBox, "pinRetryCountValue", true);
    // setLayout gives the parentless grid its owner.
    groupBox->setLayout(captionGrid({{labelProperty, labelValue},
                                     {serialNumberProperty, serialNumberValue},
                                     {capabilityProperty, capabilityValue},
                                     {pinRetryCountProperty, pinRetryCountValue}}));
    done_ = namedButton(this, "done");
    done_->setDefault(true);
    connect(done_, &QPushButton::clicked, this, [this] { done(); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(groupBox);
    layout->addLayout(buttonRow({done_}));
}

// Capacity and remaining tries arrive as text and are shown unchanged, with no unit or limit
// added. The slot id is only stored for slotID() and does not appear in the dialog.
void ViewKeyInfoController::initParam(const std::string& lang, unsigned long slotID, const std::string& label,
                                      const std::string& serialNumber, const std::string& capacity,
                                      const std::string& remainTimes) {
    _lang = lang;
    _slotID = slotID;
    _lable = label;
    _serialNumber = serialNumber;
    _capacity = capacity;
    _remainTimes = remainTimes;
}

void ViewKeyInfoController::awakeFromNib() {
    labelValue->setText(QString::fromStdString(_lable));
    serialNumberValue->setText(QString::fromStdString(_serialNumber));
    capabilityValue->setText(QString::fromStdString(_capacity));
    pinRetryCountValue->setText(QString::fromStdString(_remainTimes));
    // The base call fills the captions through refreshUILanguage and sets the result to 0; it does
    // not depend on the values set above.
    WindowController::awakeFromNib();
}

void ViewKeyInfoController::refreshUILanguage() {
    setWindowTitle(localized("U_Windows_Caption"));
    groupBox->setTitle(localized("U_Windows_Key_Info"));
    labelProperty->setText(localized("U_Windows_Key_Label"));
    serialNumberProperty->setText(localized("U_Windows_Serial_Number"));
    capabilityProperty->setText(localized("U_Windows_Capacity"));
    pinRetryCountProperty->setText(localized("U_Windows_Pin_Retry_Count"));
    done_->setText(localized("U_Windows_OK"));
}

}  // namespace UlvexTools
