// The change-label dialog ("ChangeLabel"): a field for the key's new label (at most 10 UTF-16
// units and 32 UTF-8 bytes), OK and Cancel.
#pragma once
#include <QLabel>
#include <QPushButton>
#include <memory>
#include <optional>

#include "HVRTextFieldFormatter.h"
#include "WindowController.h"
#include "platform/ui/TextField.h"

namespace UlvexTools {

class ChangeLabelController : public WindowController {
    Q_OBJECT
public:
    static constexpr int kMaxLabelLength = 10;  // UTF-16 units
    static constexpr int kMaxLabelSize = 32;    // UTF-8 bytes, the key's label field

    explicit ChangeLabelController(QWidget* parent = nullptr);

    // Language, slot id and the key's current label: copied.
    void initParam(const std::string& lang, unsigned long slotID, const std::string& label);

    // The new label that OK accepted (UTF-8); unset until then.
    const std::optional<std::string>& label() const { return _label; }
    const std::string& defautLabel() const { return _defautLabel; }
    unsigned long slotID() const { return _slotID; }

    void done() override;  // nothing while the field is empty
    void refreshUILanguage() override;

protected:
    void awakeFromNib() override;
    void windowDidLoad() override;

private:
    unsigned long _slotID = 0;
    std::string _defautLabel;
    std::optional<std::string> _label;
    std::shared_ptr<HVRTextFieldFormatter> _formatter;
    QLabel* _labelProperty;
    ulvex::ui::TextField* _labelValue;
    QPushButton *_done, *_cancel;
};

}  // namespace UlvexTools
