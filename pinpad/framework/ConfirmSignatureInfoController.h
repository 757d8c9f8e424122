// The signature confirmation ("ConfirmSignatureInfo"): the signature details in a table, the
// user's warning text, and polling the caller's callback as the plain confirmation does.
#pragma once
#include <QFont>
#include <map>
#include <vector>

#include "CSPInfo.h"
#include "ConfirmDialog.h"
#include "platform/ui/TableView.h"

class J6PINPAD_API ConfirmSignatureInfoController : public ConfirmDialog, public ulvex::ui::TableDataSource {
    Q_OBJECT
public:
    ConfirmSignatureInfoController();
    ~ConfirmSignatureInfoController() override;

    // The rows are copied; the pass-through values go to the callback unchanged (the length as
    // the dialog's own copy).
    void initParam(int lcid, PadSignConfirmCallback fnCallBack, uint32_t slotID, uint32_t socketID, uint8_t padMode,
                   uint32_t continueWait, const std::vector<CSPInfo>& signatureInfo, bool timeOutQuit,
                   uint8_t FPKVer, int8_t bIsUTF8, uint8_t* pbInsRecv, uint32_t dwInsRecvLen, uint8_t* pbFontMap,
                   uint32_t dwFontMapLen);

    // "WarningMsg" of the user-domain preferences file with "\n" turned into line breaks, or
    // nothing when there is none.
    std::optional<QString> getWarningMsg() const;

    // Table data source.
    int numberOfRows() const override;
    QString objectValue(const QString& column, int row) const override;
    void setObjectValue(const QString& value, const QString& column, int row) override;
    int heightOfRow(int row) const override;
    void willDisplayCell(QFont& font, const QString& column, int row) const override;
    bool shouldSelectRow(int) const override { return false; }

    // The height the row's cell of column needs at width, at least the table's row height.
    int calcRowHeigth(const QString& column, int width, int row) const;

    // Decodes the five XML entities the details may carry.
    static QString decodeEntities(QString text);

private:
    uint32_t callCallBack(uint8_t* buffer) override;
    void buildTable();

    QLabel* _info = nullptr;
    ulvex::ui::TableView* _tableView = nullptr;
    std::vector<CSPInfo> _signInfoArray;
    std::vector<std::map<QString, QString>> _collection;
    mutable QFont _cellFont;
    mutable bool m_haveCellFont = false;
    double _tableColumnInitWidth = 0, _tableColumnNameWidth = 0, _tableColumnValueWidth = 0;
    PadSignConfirmCallback _fnCallBack = nullptr;
    uint8_t _bFPKVer = 0;
    int8_t _bIsUTF8 = 0;
    uint8_t* _pbInsRecv = nullptr;
    uint32_t _dwInsRecvLen = 0;
    uint8_t* _pbFontMap = nullptr;
    uint32_t _dwFontMapLen = 0;
};
