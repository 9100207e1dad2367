/*
 * Shows the model's rows in a four-column list and hands back the number of the row chosen with
 * Call. Changing the filter runs FillList, which asks the model for fresh rows; OnCall copies the
 * selected number to m_strNumber and accepts. Close rejects and leaves that number empty. Column
 * widths follow the list's width through the show and resize events.
 */
#include "CallLogDlg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "DialogHeader.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// Item data role under which FillList stores the number and OnCall reads it.
constexpr int kNumberRole = Qt::UserRole;

}  // namespace

CCallLogDlg::CCallLogDlg(CCallLogModel model, QWidget* parent)
    : QDialog(parent), m_model(std::move(model)) {
    setWindowTitle(Q(m_model.Text("idDlgCallLogTitle")));
    auto* layout = new QVBoxLayout(this);
    AddDialogHeader(layout, Q(m_model.Text("idDlgCallLogTitle")));

    auto* row = new QHBoxLayout;
    m_filter = new QComboBox;
    // The item data is the filter's position, which FillList passes on to Rows.
    for (int i = 0; i < CCallLogModel::kFilterCount; ++i)
        m_filter->addItem(Q(m_model.Text(CCallLogModel::kFilterKeys[i])), i);
    m_filter->setCurrentIndex(0);
    row->addWidget(m_filter, 1);
    m_call = new QPushButton(Q(m_model.Text("idDlgCallLogCallButton")));
    row->addWidget(m_call);
    layout->addLayout(row);

    m_list = new QTreeWidget;
    m_list->setRootIsDecorated(false);
    m_list->setUniformRowHeights(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setColumnCount(4);
    QStringList headers;
    for (const char* key : CCallLogModel::kColumnKeys) headers << Q(m_model.Text(key));
    m_list->setHeaderLabels(headers);
    // Column 2 is the call length, right-aligned like its cells in FillList.
    m_list->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    m_list->header()->setSectionsClickable(false);
    // ResizeColumns sets all widths, so the last section must not stretch by itself.
    m_list->header()->setStretchLastSection(false);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(m_list, 1);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    layout->addWidget(buttons);

    // Connected after the items are added: the first addItem already changes the current index,
    // when m_list did not yet exist.
    connect(m_filter, &QComboBox::currentIndexChanged, this, [this] { FillList(); });
    connect(m_call, &QPushButton::clicked, this, [this] { OnCall(); });
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    resize(480, 400);
    FillList();
    m_list->setFocus();
}

void CCallLogDlg::FillList() {
    // Holds back repainting until the whole list is rebuilt.
    m_list->setUpdatesEnabled(false);
    // Clearing deletes the old items and their selection, so a row must be picked again after a
    // filter change.
    m_list->clear();
    int filter = m_filter->currentData().toInt();
    for (const CCallLogRow& r : m_model.Rows(filter)) {
        auto* item = new QTreeWidgetItem({Q(r.date), Q(r.number), Q(r.length), Q(r.status)});
        item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
        item->setData(1, kNumberRole, Q(r.number));  // the number as logged, never cut
        item->setToolTip(1, Q(r.number));
        m_list->addTopLevelItem(item);
    }
    m_list->setUpdatesEnabled(true);
}

void CCallLogDlg::OnCall() {
    const QList<QTreeWidgetItem*> selected = m_list->selectedItems();
    // With no row selected, Call does nothing and the dialog stays open.
    if (selected.isEmpty()) return;
    std::string number = selected.front()->data(1, kNumberRole).toString().toStdString();
    if (number.empty()) return;
    // Set before accept(), so the number is ready when the dialog reports its end.
    m_strNumber = number;
    accept();
}

void CCallLogDlg::ResizeColumns() {
    int width = m_list->viewport()->width();
    // A width of 400 gives 96, 128, 64 and 112. Integer division can leave up to 3 pixels unused
    // at the right, but the sum does not exceed the viewport.
    for (int i = 0; i < 4; ++i)
        m_list->setColumnWidth(i,
                               width * CCallLogModel::kColumnPercent[static_cast<size_t>(i)] / 100);
}

// The list may not have its laid-out width before the first show, so the columns are set here as
// well as on resize.
void CCallLogDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    ResizeColumns();
}

void CCallLogDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    ResizeColumns();
}
