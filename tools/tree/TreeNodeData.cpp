/*
 * Creates the records that tree nodes carry and gives them their order. Records for a key or a
 * certificate pass through make, which adds the slot and indexes to a plainly constructed object;
 * those made from a name alone keep 0 in these fields. Sorting a tree ends up in compare here.
 */
#include "TreeNodeData.h"

namespace UlvexTools {

int TreeNodeData::compare(const TreeNodeData&) const { return -1; }

SimpleNodeData::SimpleNodeData(const QString& name, bool isLeaf)
    : m_name(name), m_isLeaf(isLeaf), m_isExpandable(!isLeaf) {}

std::shared_ptr<SimpleNodeData> SimpleNodeData::make(const QString& name, bool isLeaf, unsigned slotID,
                                                     int tokenIndex, int certIndex) {
    auto data = std::make_shared<SimpleNodeData>(name, isLeaf);
    data->m_slotID = slotID;
    data->m_tokenIndex = tokenIndex;
    data->m_certIndex = certIndex;
    return data;
}

std::shared_ptr<SimpleNodeData> SimpleNodeData::groupDataWithToken(const QString& name, unsigned slotID,
                                                                   int tokenIndex) {
    return make(name, false, slotID, tokenIndex, 0);
}

std::shared_ptr<SimpleNodeData> SimpleNodeData::groupDataWithToken(const QString& token, const QString& label,
                                                                   unsigned slotID, int tokenIndex) {
    return groupDataWithToken(keyNodeName(token, label), slotID, tokenIndex);
}

std::shared_ptr<SimpleNodeData> SimpleNodeData::leafDataWithCert(const QString& name, unsigned slotID,
                                                                 int certIndex) {
    return make(name, true, slotID, 0, certIndex);
}

std::shared_ptr<SimpleNodeData> SimpleNodeData::leafDataWithName(const QString& name) {
    return std::make_shared<SimpleNodeData>(name, true);
}

std::shared_ptr<SimpleNodeData> SimpleNodeData::groupDataWithName(const QString& name) {
    return std::make_shared<SimpleNodeData>(name, false);
}

QString SimpleNodeData::keyNodeName(const QString& token, const QString& label) {
    // Both values are filled in by one call, so a marker inside the token text stays as it is:
    // token "A%2" with label "B" gives "SN:A%2  LABEL:B". Two chained calls would put the label
    // into the token.
    return QStringLiteral("SN:%1  LABEL:%2").arg(token, label);
}

void SimpleNodeData::setName(const QString& name) {
    if (name != m_name) m_name = name;
}

int SimpleNodeData::compare(const TreeNodeData& other) const {
    const auto* simple = dynamic_cast<const SimpleNodeData*>(&other);
    if (!simple) return TreeNodeData::compare(other);
    // The comparison is case-sensitive and goes by character code: "Key10" comes before "Key2",
    // and "B" before "a". Its result may be any integer, so it is reduced to -1, 0 or 1.
    const int order = QString::compare(m_name, simple->m_name);
    return order < 0 ? -1 : order > 0 ? 1 : 0;
}

}  // namespace UlvexTools
