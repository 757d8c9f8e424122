// The main window's certificate actions: view a certificate, delete a certificate's container,
// clear a key's damaged entries.
#include "CUlvexTokenManager.h"
#include "UlvexToolsController.h"

#include <openssl/x509.h>

#include "CertificatePanel.h"
#include "DeleteCertWarningWindowController.h"
#include "TreeNodeData.h"
#include "ViewCertWindowController.h"
#include "iOSCertificationUtils.h"
#include "pinpad/PadParam.h"
#include "platform/ui/MainQueue.h"
#include "token/P11Token.h"

namespace UlvexTools {

namespace {
// Status values are unsigned, so -100 is written as 2^32 - 100, which is 0xFFFFFF9C.
constexpr uint32_t kCancelled = 0xFFFFFF9Cu;  // -100
}  // namespace

// Notes slot and index now and looks up the certificate later on the main queue, when the list may
// have changed; if the entry is gone by then, nothing is shown.
void UlvexToolsController::btnViewCert() {
    const uint32_t slot = selectedSlot();
    const std::optional<uint32_t> index = m_selectedCert;
    // Slot 0 means no selection. For the index the test is whether the optional is empty, not
    // whether its number is zero.
    if (!slot || !index) return;
    std::weak_ptr<bool> alive = m_alive;
    ulvex::ui::MainQueue::async([this, alive, slot, index] {
        const auto living = alive.lock();
        // The queued call can outlive the controller, so the alive flag is tested first; reading
        // pTokenList before it would go through a dangling this.
        if (!living || !*living || !pTokenList) return;
        const KeyEntry* key = FindKey(*pTokenList, slot);
        const CertEntry* cert = key ? key->cert(*index) : nullptr;
        // Passes a copy, because the dialog runs an event loop in which the list, and with it this
        // entry, may be replaced.
        if (cert) showCertificate(CertEntry(*cert));
    });
}

void UlvexToolsController::CertDoubleClick(int row) {
    if (row < 0 || !selectedKeyTreeNode) return;
    const TreeNode::Ptr leaf = selectedKeyTreeNode->childAtIndex(static_cast<size_t>(row));
    const auto* data = leaf ? dynamic_cast<const SimpleNodeData*>(leaf->nodeData().get()) : nullptr;
    if (!data) return;
    const uint32_t slot = data->getSlotID();
    // The tree node counts certificates from 0 while KeyEntry::cert() is asked from 1, so node
    // index 0 becomes 1.
    const uint32_t index = static_cast<uint32_t>(data->getCertIndex() + 1);
    std::weak_ptr<bool> alive = m_alive;
    ulvex::ui::MainQueue::async([this, alive, slot, index] {
        const auto living = alive.lock();
        if (!living || !*living || !pTokenList) return;
        const KeyEntry* key = FindKey(*pTokenList, slot);
        const CertEntry* cert = key ? key->cert(index) : nullptr;
        if (cert) showCertificate(CertEntry(*cert));
    });
}

// Algorithm 1 goes to the panel, which returns while it is still open; other certificates go to
// the modal dialog, which blocks until it is closed. Data that cannot be decoded is dropped
// without a message.
void UlvexToolsController::showCertificate(const CertEntry& cert) {
    if (cert.algorithm == 1) {
        CertificatePanel::beginSheet(this, cert.der, _lang);
        return;
    }
    // d2i_X509 moves the pointer it is given past the data it read, so it gets a separate one.
    const unsigned char* in = cert.der.data();
    X509* x509 = cert.der.empty() ? nullptr : d2i_X509(nullptr, &in, static_cast<long>(cert.der.size()));
    if (!x509) return;
    CertProperties properties;
    iOSCertificationUtils::parseX509Cert(x509, properties);
    std::string dn;
    iOSCertificationUtils::getCertDN(dn, x509);
    // Can be freed before the dialog runs, since properties and dn hold their own strings.
    X509_free(x509);
    ViewCertWindowController dialog;
    dialog.initParam(_lang, properties[kCertAttrSubject], properties[kCertAttrIssuer], properties[kCertAttrNotBefore],
                     properties[kCertAttrNotAfter], dn);
    dialog.runModalDialog();
}

void UlvexToolsController::appendDeleteEvent(uint32_t slot) {
    _ULVEX_EVENT_INFO event{};
    event.type = DATA_DELCERT;
    event.slotId = slot;
    P11_TOKEN_AppendEvent(&event);
}

// Asks for confirmation first, then looks the certificate up again, checks the tries left and
// deletes it. Each failure after the confirmation ends in a message.
void UlvexToolsController::btnDeleteCert() {
    const uint32_t slot = selectedSlot();
    // The certificate chosen now, by its index: the list may be loaded again while the dialogs run.
    const std::optional<uint32_t> index = m_selectedCert;
    if (!slot || !index) return;
    if (!mDeleteCertWarningViewController)
        mDeleteCertWarningViewController = std::make_unique<DeleteCertWarningWindowController>();
    // The dialog is created once and reused, so language, texts and slot have to be set before
    // every run.
    mDeleteCertWarningViewController->setLang(_lang);
    mDeleteCertWarningViewController->refreshUILanguage();
    mDeleteCertWarningViewController->setSlotID(slot);
    if (mDeleteCertWarningViewController->runModalDialog() != 1) return;

    const std::string fail = textStd("STR_ID_C_DELCERT") + textStd("STR_ID_FAIL");
    // Looked up only after the dialog has ended, because a pointer taken earlier might belong to a
    // list that has since been replaced.
    const KeyEntry* found = pTokenList ? FindKey(*pTokenList, slot) : nullptr;
    const CertEntry* foundCert = found ? found->cert(*index) : nullptr;
    if (!found || !foundCert) {
        message("STR_ID_C_DELCERT", fail);
        return;
    }
    // Key and container name are copied so that the steps below do not depend on list entries that
    // a reload may remove.
    const KeyEntry key = *found;
    const std::string container = foundCert->name;
    if (key.triesLeft() == 0) {
        message("STR_ID_C_DELCERT", textStd("PinBlocked"), true);
        message("STR_ID_C_DELCERT", fail);
        return;
    }
    // The deletion works on the key alone; the item only carries the slot and configuration.
    CUlvexTokenItem item(slot, key.config);
    const uint32_t status = item.DeleteCert(container.c_str(), slot, 0);
    if (status == 0) {
        appendDeleteEvent(slot);
        message("STR_ID_C_DELCERT", textStd("STR_ID_C_DELCERT") + textStd("STR_ID_SUCCESS"));
        refreshDAvi(slot);
        return;
    }
    if (status == PAD_SW_PIN_BLOCKED) message("STR_ID_C_DELCERT", textStd("PinBlocked"), true);
    message("STR_ID_C_DELCERT", fail);
    // After these four results the list is left as it is; other failures load the key's entry
    // again.
    if (status != 9 && status != 16 && status != PAD_E_TIMEOUT && status != kCancelled) refreshDAvi(slot);
}

// Deletes the entries not marked valid, working on a copy of the key so that a reload meanwhile
// cannot disturb the loop. If every entry is valid, status stays 0 and success is reported.
void UlvexToolsController::btnClearKeyInfo() {
    const uint32_t slot = selectedSlot();
    const KeyEntry* found = pTokenList && slot ? FindKey(*pTokenList, slot) : nullptr;
    if (!found) return;
    const KeyEntry key = *found;
    const std::string fail = textStd("STR_ID_C_DEL_CORKEY") + " " + textStd("STR_ID_FAIL");
    if (key.triesLeft() == 0) {
        message("STR_ID_C_DEL_CORKEY", textStd("PinBlocked"), true);
        message("STR_ID_C_DEL_CORKEY", fail);
        return;
    }
    CUlvexTokenItem item(slot, key.config);
    uint32_t status = 0;
    for (const CertEntry& cert : key.certs) {
        if (cert.valid) continue;
        status = item.DeleteCert(cert.name.c_str(), slot, cert.usage);
        // Stops at the first failure without undoing earlier deletions: if the second of three
        // damaged entries fails, the first is gone and the third untouched.
        if (status != 0) break;
    }
    // Every program reloads the key, also after a clearing that stopped part-way.
    appendDeleteEvent(slot);
    if (status == 0) {
        message("STR_ID_C_DEL_CORKEY", textStd("STR_ID_C_DEL_CORKEY") + " " + textStd("STR_ID_SUCCESS"));
        return;
    }
    message("STR_ID_C_DEL_CORKEY", fail);
    if (status == kCancelled || status == PAD_E_TIMEOUT) ShowTokenListInMainThread();
}

}  // namespace UlvexTools
