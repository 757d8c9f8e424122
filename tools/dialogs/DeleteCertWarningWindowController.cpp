/*
 * Lays out a two-text warning whose answer comes back through the inherited modal run: 1 from OK,
 * 0 from Cancel. The slot is only carried for the caller; nothing here deletes a certificate.
 */
#include "DeleteCertWarningWindowController.h"

#include <QVBoxLayout>

#include "DialogLayout.h"

namespace UlvexTools {

DeleteCertWarningWindowController::DeleteCertWarningWindowController(QWidget* parent)
    : WindowController("DeleteCertWarningWindowController", parent) {
    _info1 = namedLabel(this, "_info1", true);
    _info2 = namedLabel(this, "_info2", true);
    _done = namedButton(this, "_done");
    _cancel = namedButton(this, "_cancel");
    // Enter picks Cancel, so a stray key press does not confirm the deletion.
    _cancel->setDefault(true);
    connect(_done, &QPushButton::clicked, this, [this] { done(); });
    connect(_cancel, &QPushButton::clicked, this, [this] { cancel(); });
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(_info1);
    layout->addWidget(_info2);
    layout->addLayout(buttonRow({_cancel, _done}));
}

void DeleteCertWarningWindowController::refreshUILanguage() {
    setWindowTitle(localized("Certificate_Windows_Delete_Cert"));
    _info1->setText(localized("STR_ID_C_DELCERT_WARNING_1"));
    _info2->setText(localized("STR_ID_C_DELCERT_WARNING_2"));
    _done->setText(localized("OK"));
    _cancel->setText(localized("Cancel"));
}

}  // namespace UlvexTools
