// A table with identified columns whose rows come from a data source, with per-row heights,
// per-cell fonts and selection decided by the data source.
#pragma once
#include <QFont>
#include <QTableView>
#include <vector>

#include "platform/ui/UiApi.h"

namespace ulvex {
namespace ui {

class ULVEX_UI_API TableDataSource {
public:
    virtual ~TableDataSource();
    virtual int numberOfRows() const = 0;
    virtual QString objectValue(const QString& column, int row) const = 0;
    // An edited cell's new value.
    virtual void setObjectValue(const QString& value, const QString& column, int row);
    // The row's height in pixels; below the table's row height the table's row height is used.
    virtual int heightOfRow(int row) const;
    // Adjusts the font a cell is drawn with (it starts as the table's font).
    virtual void willDisplayCell(QFont& font, const QString& column, int row) const;
    virtual bool shouldSelectRow(int row) const;
};

class ULVEX_UI_API TableView : public QTableView {
    Q_OBJECT
public:
    explicit TableView(QWidget* parent = nullptr);
    ~TableView() override;

    void addColumn(const QString& identifier, const QString& title, int width);
    std::vector<QString> columnIdentifiers() const;
    int columnWidth(const QString& identifier) const;
    void setColumnWidth(const QString& identifier, int width);
    void setMinimumColumnWidth(const QString& identifier, int width);

    // The source stays owned by the caller and must outlive the table or be reset first.
    void setDataSource(TableDataSource* source);
    // Reads every row again and applies the row heights.
    void reloadData();

    int defaultRowHeight() const;
    // The height that text needs at width with word wrapping, with the cell's margins.
    int cellHeight(const QString& text, const QFont& font, int width) const;
    QString cellText(int row, const QString& identifier) const;

private:
    class Model;
    int columnIndex(const QString& identifier) const;
    Model* m_model;
};

}  // namespace ui
}  // namespace ulvex
