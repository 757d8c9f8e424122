// TreeNodeData: the base of what a tree node carries; SimpleNodeData: the key and certificate
// nodes of the tools app (a key is a group, a certificate a leaf).
#pragma once
#include <QIcon>
#include <QString>
#include <memory>

namespace UlvexTools {

class TreeNodeData {
public:
    virtual ~TreeNodeData() = default;
    // The order of two node data: -1 ascending, 0 the same, 1 descending. This base answers
    // ascending for any pair, so a sort keeps such nodes in their order.
    virtual int compare(const TreeNodeData& other) const;
};

class SimpleNodeData : public TreeNodeData {
public:
    // A leaf is never expandable, a group always (as created).
    SimpleNodeData(const QString& name, bool isLeaf);

    // A key: a group named name (or "SN:<token>  LABEL:<label>").
    static std::shared_ptr<SimpleNodeData> groupDataWithToken(const QString& name, unsigned slotID, int tokenIndex);
    static std::shared_ptr<SimpleNodeData> groupDataWithToken(const QString& token, const QString& label,
                                                              unsigned slotID, int tokenIndex);
    // A certificate of a key: a leaf.
    static std::shared_ptr<SimpleNodeData> leafDataWithCert(const QString& name, unsigned slotID, int certIndex);
    static std::shared_ptr<SimpleNodeData> leafDataWithName(const QString& name);
    static std::shared_ptr<SimpleNodeData> groupDataWithName(const QString& name);

    // "SN:<token>  LABEL:<label>", the name of a key's node.
    static QString keyNodeName(const QString& token, const QString& label);

    const QString& name() const { return m_name; }
    // A name equal to the current one changes nothing.
    void setName(const QString& name);
    QString description() const { return m_name; }
    const QIcon& icon() const { return m_icon; }
    void setIcon(const QIcon& icon) { m_icon = icon; }
    bool isLeaf() const { return m_isLeaf; }
    bool isExpandable() const { return m_isExpandable; }
    unsigned getSlotID() const { return m_slotID; }
    int getCertIndex() const { return m_certIndex; }
    int getTokenIndex() const { return m_tokenIndex; }

    // The names compared as strings; against other data, as the base does.
    int compare(const TreeNodeData& other) const override;

private:
    static std::shared_ptr<SimpleNodeData> make(const QString& name, bool isLeaf, unsigned slotID, int tokenIndex,
                                                int certIndex);

    QString m_name;
    QIcon m_icon;
    bool m_isLeaf;
    bool m_isExpandable;
    int m_tokenIndex = 0;
    unsigned m_slotID = 0;
    int m_certIndex = 0;
};

}  // namespace UlvexTools
