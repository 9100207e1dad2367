/*
 * Shows the hot key bindings and passes each change to CHotkeysModel, which commits it at once.
 * Key presses come in through OnHotKey and clearing through the buttons; after a change Fill
 * rebuilds the list and the button states from the model. List rows follow Rows(), and the
 * function list carries table rows as item data, so positions and data must stay in step with the
 * model.
 */
#include "HotkeysDlg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "DialogHeader.h"
#include "ZarnApp.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
QString Text(const char* key) { return Q(theApp.GetString(key)); }

}  // namespace

CHotkeysDlg::CHotkeysDlg(CHotkeysModel model, QWidget* parent)
    : QDialog(parent), m_model(std::move(model)) {
    setWindowTitle(Text("idDlgHotkeysTitle"));
    auto* layout = new QVBoxLayout(this);
    AddDialogHeader(layout, Text("idDlgHotkeysTitle"));

    layout->addWidget(new QLabel(Text("idDlgHotkeys1SelectFunction")));
    m_functions = new QComboBox;
    // The prompt carries -1, which Capture refuses, so a button pressed before a function is
    // chosen binds nothing. Since the prompt takes index 0, table row 0 sits at index 1; use the
    // item data, not the index.
    m_functions->addItem(Text("idDlgHotkeysFunctionPreview"), -1);
    int row = 0;
    for (const std::string& name : CHotkeysModel::FunctionNames())
        m_functions->addItem(Q(name), row++);
    m_functions->setCurrentIndex(0);
    layout->addWidget(m_functions);

    layout->addWidget(new QLabel(Text("idDlgHotkeys2PressHardwareButton")));
    m_list = new QTreeWidget;
    m_list->setRootIsDecorated(false);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setHeaderLabels(
        {Text("idDlgHotkeysColumnTitleFunction"), Text("idDlgHotkeysColumnTitleButton")});
    m_list->header()->setSectionResizeMode(QHeaderView::Stretch);
    layout->addWidget(m_list, 1);

    auto* row1 = new QHBoxLayout;
    m_clearSelected = new QPushButton(Text("idDlgHotkeysButtonClearSelected"));
    m_clearAll = new QPushButton(Text("idDlgHotkeysButtonClearAll"));
    row1->addWidget(m_clearSelected);
    row1->addWidget(m_clearAll);
    layout->addLayout(row1);
    m_restore = new QPushButton(Text("idDlgHotkeysButtonRestoreDefault"));
    layout->addWidget(m_restore);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    layout->addWidget(buttons);
    // Close has the reject role, yet it ends the dialog with Accepted: the changes are already
    // stored and there is nothing to cancel.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::accept);

    connect(m_clearSelected, &QPushButton::clicked, this, [this] {
        QTreeWidgetItem* item = m_list->currentItem();
        // A current item that is no longer selected counts as no row; ClearRow refuses -1 and the
        // list stays as it is.
        int chosen = item && item->isSelected() ? m_list->indexOfTopLevelItem(item) : -1;
        if (m_model.ClearRow(chosen)) Fill();
    });
    connect(m_clearAll, &QPushButton::clicked, this, [this] {
        m_model.ClearAll();
        Fill();
    });
    connect(m_restore, &QPushButton::clicked, this, [this] {
        m_model.RestoreDefault();
        Fill();
    });

    Fill();
    resize(340, 420);
}

// Also sets the buttons. After Clear All the mark is still set, so Restore stays enabled although
// no binding is left to clear.
void CHotkeysDlg::Fill() {
    m_list->clear();
    std::vector<std::string> names = CHotkeysModel::FunctionNames();
    std::string word = theApp.GetString("idDlgHotkeysButton");
    for (const auto& row : m_model.Rows()) {
        m_list->addTopLevelItem(
            new QTreeWidgetItem({Q(names[static_cast<size_t>(row.function)]),
                                 Q(CHotkeysModel::ButtonText(row.code, word))}));
    }
    m_clearAll->setEnabled(m_model.CanClear());
    m_clearSelected->setEnabled(m_model.CanClear());
    m_restore->setEnabled(m_model.CanRestore());
}

void CHotkeysDlg::OnHotKey(uint32_t, zarn::platform::LPARAM lParam) {
    // The high word is the key: 0x00C10002 gives 0x00C1, and the low word 0x0002 is dropped. The
    // unsigned cast and the mask discard anything above 32 bits.
    auto virtualKey = static_cast<uint32_t>((static_cast<uint64_t>(lParam) >> 16) & 0xFFFF);
    if (m_model.Capture(m_functions->currentData().toInt(), virtualKey)) Fill();
}
