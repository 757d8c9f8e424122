// The main window's key and certificate tree built from a snapshot of the keys, and what the
// window reads from a key and a certificate for its lists and buttons.
#pragma once
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "KeySnapshot.h"
#include "TreeNode.h"

namespace UlvexTools {

// The change-PIN button sets the first PIN while the key still has its factory PIN and tries
// left; otherwise it changes the PIN.
enum class ChangePinMode { Set, Change };
ChangePinMode ChangePinModeOf(const KeyEntry& key);

// The subject's common name of a DER certificate ("" when it has none); nothing when the bytes
// are not a certificate.
std::optional<std::string> CertCommonName(const std::vector<unsigned char>& der);

// A field of the certificate as the table shows it: "CertSubject", "CertIssuer",
// "CertStartTime", any other column the end time. Empty when the bytes are not a certificate.
QString CertField(const std::vector<unsigned char>& der, const QString& column);

// Replaces root's children with a group per key ("SN:<serial>  LABEL:<label>", its slot and
// position), each holding a leaf per certificate that can be read (its common name, the slot and
// the certificate item's index - 1). Every key is listed, also one with an empty serial or label;
// entries without a certificate are not, and an unreadable certificate is passed over without
// hiding the ones after it.
void FillKeyTree(TreeNode& root, const KeySnapshot& keys);

// The key and certificate a leaf stands for, found again by slot and index.
const CertEntry* CertOfLeaf(const KeySnapshot& keys, const TreeNode& leaf);

}  // namespace UlvexTools
