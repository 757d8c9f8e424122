/*
 * Dialog that asks for a new label, starting from the present one. initParam has to come before
 * awakeFromNib and windowDidLoad, because both copy the stored label into the text field. The OK
 * button leads to done, which keeps the typed text in _label and then hands over to the base
 * class.
 */
#include "ChangeLabelController.h"

#include <QVBoxLayout>

#include "DialogLayout.h"

namespace UlvexTools {

ChangeLabelController::ChangeLabelController(QWidget* parent) : WindowController("ChangeLabel", parent) {
    _labelProperty = namedLabel(this, "_labelProperty");
    _labelValue = new ulvex::ui::TextField(this);
    _labelValue->setObjectName("_labelValue");
    _labelValue->setMinimumWidth(220);
    _done = namedButton(this, "_done");
    _cancel = namedButton(this, "_cancel");
    // The default button also answers the Enter key, so done can run with nothing typed.
    _done->setDefault(true);
    connect(_done, &QPushButton::clicked, this, [this] { done(); });
    connect(_cancel, &QPushButton::clicked, this, [this] { cancel(); });
    auto* field = new QHBoxLayout;
    field->addWidget(_labelProperty);
    field->addWidget(_labelValue, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(field);
    layout->addLayout(buttonRow({_cancel, _done}));
}

void ChangeLabelController::initParam(const std::string& lang, unsigned long slotID, const std::string& label) {
    _lang = lang;
    _slotID = slotID;
    _defautLabel = label;
}

void ChangeLabelController::awakeFromNib() {
    WindowController::awakeFromNib();
    _formatter = std::make_shared<HVRTextFieldFormatter>();
    _formatter->setMaximumLength(kMaxLabelLength);
    _formatter->setMaximumSize(kMaxLabelSize);
    _labelValue->setFormatter(_formatter);
    _labelValue->setText(QString::fromStdString(_defautLabel));
}

void ChangeLabelController::windowDidLoad() {
    // Sets the stored label again, dropping any edit made since awakeFromNib.
    _labelValue->setText(QString::fromStdString(_defautLabel));
    _labelValue->setFocus();
}

void ChangeLabelController::done() {
    // An empty field ends the call here: _label keeps its value and the base class's done is not
    // reached.
    if (_labelValue->text().isEmpty()) return;
    // Stored before the base call, so code that runs from there finds the new label.
    _label = _labelValue->text().toStdString();
    WindowController::done();
}

void ChangeLabelController::refreshUILanguage() {
    setWindowTitle(localized("ChangeLabel_Windows_Caption"));
    _labelProperty->setText(localized("ChangeLabel_Windows_New_Label"));
    _done->setText(localized("ChangeLabel_Windows_OK"));
    _cancel->setText(localized("ChangeLabel_Windows_Cancel"));
}

}  // namespace UlvexTools
