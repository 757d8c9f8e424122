/*
 * Shows rows pulled from a TableDataSource in a Qt table view. A private item model holds the
 * column list and a raw pointer to the source, and passes Qt's questions about a cell on to the
 * source by column identifier and row number, so no cell text is stored here. Row heights are
 * asked for only in reloadData, which setDataSource runs as well, so a change in the source's rows
 * shows fully only after another reloadData.
 */
#include "platform/ui/TableView.h"

#include <QAbstractTableModel>
#include <QFontMetrics>
#include <QHeaderView>

#include "platform/ui/Application.h"

namespace ulvex {
namespace ui {

TableDataSource::~TableDataSource() = default;
void TableDataSource::setObjectValue(const QString&, const QString&, int) {}
int TableDataSource::heightOfRow(int) const { return 0; }
void TableDataSource::willDisplayCell(QFont&, const QString&, int) const {}
bool TableDataSource::shouldSelectRow(int) const { return true; }

namespace {
const int kCellMargin = 4;  // above and below the text of a cell
}

class TableView::Model : public QAbstractTableModel {
public:
    explicit Model(TableView* view) : QAbstractTableModel(view), m_view(view) {}

    struct Column {
        QString identifier, title;
    };
    std::vector<Column> columns;
    // Not owned. The source must stay alive while it is set here, or be taken out with
    // setDataSource(nullptr); with null the model reports no rows.
    TableDataSource* source = nullptr;

    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() || !source ? 0 : source->numberOfRows();
    }
    int columnCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(columns.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!source || !index.isValid()) return {};
        const QString& column = columns[index.column()].identifier;
        switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            return source->objectValue(column, index.row());
        case Qt::FontRole: {
            // The source gets a copy of the view's font and changes it in place, so the default
            // willDisplayCell leaves the cell in the view's font.
            QFont font = m_view->font();
            source->willDisplayCell(font, column, index.row());
            return font;
        }
        case Qt::TextAlignmentRole:
            return int(Qt::AlignLeft | Qt::AlignTop);
        default:
            return {};
        }
    }
    bool setData(const QModelIndex& index, const QVariant& value, int role) override {
        if (!source || role != Qt::EditRole) return false;
        source->setObjectValue(value.toString(), columns[index.column()].identifier, index.row());
        // The signal makes the view read the cell again through objectValue, so what it shows is
        // the source's value and not the typed one.
        emit dataChanged(index, index);
        return true;
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        Qt::ItemFlags f = Qt::ItemIsEnabled;
        if (source && index.isValid() && source->shouldSelectRow(index.row())) f |= Qt::ItemIsSelectable;
        return f;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section < static_cast<int>(columns.size()))
            return columns[section].title;
        return {};
    }
    void reset() {
        beginResetModel();
        endResetModel();
    }
    void addColumn(const QString& identifier, const QString& title) {
        // The new column goes last: with two columns present, at is 2. The push has to stand
        // between the begin and end calls, so that attached views and headers never see a count
        // that disagrees with their own.
        const int at = static_cast<int>(columns.size());
        beginInsertColumns(QModelIndex(), at, at);
        columns.push_back({identifier, title});
        endInsertColumns();
    }

private:
    TableView* m_view;
};

// The comma expression creates the application before the QTableView base is built, as Qt allows
// no widget without one. The model is a child of the view and is deleted with it.
TableView::TableView(QWidget* parent) : QTableView((ensureApplication(), parent)), m_model(new Model(this)) {
    setModel(m_model);
    setWordWrap(true);
    verticalHeader()->hide();
    horizontalHeader()->setStretchLastSection(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
}

TableView::~TableView() = default;

void TableView::addColumn(const QString& identifier, const QString& title, int width) {
    m_model->addColumn(identifier, title);
    // The model has announced the column by now, so its header section exists and can take a
    // width.
    QTableView::setColumnWidth(static_cast<int>(m_model->columns.size()) - 1, width);
}

std::vector<QString> TableView::columnIdentifiers() const {
    std::vector<QString> ids;
    for (const auto& c : m_model->columns) ids.push_back(c.identifier);
    return ids;
}

int TableView::columnIndex(const QString& identifier) const {
    // With duplicate identifiers the first column wins; -1 stands for an unknown one, which the
    // callers test for.
    for (size_t i = 0; i < m_model->columns.size(); i++)
        if (m_model->columns[i].identifier == identifier) return static_cast<int>(i);
    return -1;
}

int TableView::columnWidth(const QString& identifier) const {
    int i = columnIndex(identifier);
    return i < 0 ? 0 : QTableView::columnWidth(i);
}

void TableView::setColumnWidth(const QString& identifier, int width) {
    int i = columnIndex(identifier);
    if (i >= 0) QTableView::setColumnWidth(i, width);
}

void TableView::setMinimumColumnWidth(const QString& identifier, int width) {
    if (columnIndex(identifier) >= 0) horizontalHeader()->setMinimumSectionSize(width);
}

void TableView::setDataSource(TableDataSource* source) {
    m_model->source = source;
    reloadData();
}

void TableView::reloadData() {
    // The reset comes before the heights because it makes the view rebuild its rows. Without a
    // source the row count is 0, so the loop never touches the null pointer. The default height is
    // a lower bound: with a default of 30, a source height of 0 gives 30 and one of 48 gives 48.
    m_model->reset();
    const int rows = m_model->rowCount(QModelIndex());
    const int base = defaultRowHeight();
    for (int r = 0; r < rows; r++) setRowHeight(r, std::max(base, m_model->source->heightOfRow(r)));
}

int TableView::defaultRowHeight() const { return verticalHeader()->defaultSectionSize(); }

int TableView::cellHeight(const QString& text, const QFont& font, int width) const {
    QFontMetrics metrics(font);
    // Only the width limits the text, as the box is 1 << 20 high. A cell 150 wide leaves 142 for
    // wrapping, and the margins are added to the height again below; a very narrow column still
    // gets a width of 1.
    QRect r = metrics.boundingRect(QRect(0, 0, std::max(1, width - 2 * kCellMargin), 1 << 20),
                                   Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, text);
    return r.height() + 2 * kCellMargin;
}

QString TableView::cellText(int row, const QString& identifier) const {
    int c = columnIndex(identifier);
    if (c < 0) return {};
    // A row out of range yields an invalid index, for which data returns an empty variant, so the
    // result is an empty string as for an unknown column.
    return m_model->data(m_model->index(row, c), Qt::DisplayRole).toString();
}

}  // namespace ui
}  // namespace ulvex
