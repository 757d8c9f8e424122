/*
 * Builds the key tree from a snapshot and reads certificate fields by parsing the DER bytes on
 * each call. Nodes hold only a slot and a certificate index, not pointers into the snapshot, so
 * CertOfLeaf can look a leaf up in whichever snapshot is current and returns null when its key or
 * certificate is gone.
 */
#include "KeyTree.h"

#include <openssl/x509.h>

#include "TreeNodeData.h"
#include "iOSCertificationUtils.h"

namespace UlvexTools {

namespace {

// The certificate's properties (parseX509Cert), or nothing when the bytes are not one.
std::optional<CertProperties> PropertiesOf(const std::vector<unsigned char>& der) {
    if (der.empty()) return std::nullopt;
    const unsigned char* in = der.data();
    // d2i_X509 moves the pointer it is given, hence the separate variable. The returned
    // certificate belongs to this function and is freed below.
    X509* cert = d2i_X509(nullptr, &in, static_cast<long>(der.size()));
    if (!cert) return std::nullopt;
    CertProperties properties;
    iOSCertificationUtils::parseX509Cert(cert, properties);
    X509_free(cert);
    return properties;
}

const SimpleNodeData* DataOf(const TreeNode& node) { return dynamic_cast<const SimpleNodeData*>(node.nodeData().get()); }

}  // namespace

ChangePinMode ChangePinModeOf(const KeyEntry& key) {
    // Both conditions are needed for Set. With 6 tries and the flag set the result is Set; with 0
    // tries it is Change, and btnChangePin then reports the blocked PIN.
    return key.triesLeft() != 0 && key.firstPinNotSet() ? ChangePinMode::Set : ChangePinMode::Change;
}

std::optional<std::string> CertCommonName(const std::vector<unsigned char>& der) {
    const auto properties = PropertiesOf(der);
    if (!properties) return std::nullopt;
    return properties->at(kCertAttrSubject);
}

QString CertField(const std::vector<unsigned char>& der, const QString& column) {
    const auto properties = PropertiesOf(der);
    if (!properties) return {};
    const char* key = column == "CertSubject"     ? kCertAttrSubject
                      : column == "CertIssuer"    ? kCertAttrIssuer
                      : column == "CertStartTime" ? kCertAttrNotBefore
                                                  : kCertAttrNotAfter;
    return QString::fromStdString(properties->at(key));
}

void FillKeyTree(TreeNode& root, const KeySnapshot& keys) {
    // The old nodes go first, so filling the same root twice does not list a key twice.
    root.removeAllChild(true);
    int index = 0;
    for (const KeyEntry& key : keys) {
        const QString name = SimpleNodeData::keyNodeName(QString::fromStdString(key.serialText()),
                                                         QString::fromStdString(key.labelText()));
        auto node = TreeNode::treeNodeWithData(SimpleNodeData::groupDataWithToken(name, key.slot, index));
        root.insertChild(node, static_cast<size_t>(index));
        for (const CertEntry& cert : key.certs) {
            if (!cert.valid) continue;
            const auto cn = CertCommonName(cert.der);
            if (!cn) continue;
            // The leaf keeps the item index less one, so item 3 is stored as 2 and CertOfLeaf adds
            // the one back. The leaf's position can differ, as skipped entries get no leaf.
            node->insertChild(TreeNode::treeNodeWithData(SimpleNodeData::leafDataWithCert(
                                  QString::fromStdString(*cn), key.slot, static_cast<int>(cert.index) - 1)),
                              node->numberOfChildren());
        }
        // Counts keys, not certificates, so a group's position equals its key's place in the
        // snapshot.
        ++index;
    }
}

const CertEntry* CertOfLeaf(const KeySnapshot& keys, const TreeNode& leaf) {
    const SimpleNodeData* data = DataOf(leaf);
    if (!data) return nullptr;
    const KeyEntry* key = FindKey(keys, data->getSlotID());
    return key ? key->cert(static_cast<uint32_t>(data->getCertIndex() + 1)) : nullptr;
}

}  // namespace UlvexTools
