/*
 * Shows a directory search and hands back the number picked for a call. User input goes to
 * CDirectoriesLogic, which answers through the private IDirectoriesView methods that fill the
 * list, arm the timer and set the cursor. Finished searches arrive as window messages at the
 * bridge's handle, which the logic and both back-ends share, so the bridge is created first and
 * released last. A dialog that ends through OnCall leaves the number in m_strNumber.
 */
#include "DirectoriesDlg.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "DirectoryCCME.h"
#include "DirectoryLDAP.h"
#include "QtWindowBridge.h"
#include "ZarnApp.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

QFrame* Separator(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

}  // namespace

CDirectoriesDlg::CDirectoriesDlg(QWidget* parent, CDirectory* contacts,
                                 const CDirectoriesLogic::LdapConfig& ldap, bool ccmePresent,
                                 bool lastNameFirst)
    : QDialog(parent) {
    setWindowTitle("ZARN");
    // The handler looks up m_logic when a message arrives, so it can be set up before the logic
    // exists.
    m_bridge = std::make_unique<CQtWindowBridge>(this, [this](const auto& message) {
        if (message.msg == WM_DIRECTORY_SEARCH_COMPLETE)
            m_logic->OnSearchComplete(static_cast<long>(static_cast<intptr_t>(message.wParam)));
    });
    zarn::platform::HWND owner = m_bridge->Handle();
    // The base IDirectoriesView is private, so the conversion has to be made here; make_unique has
    // no access to it.
    m_logic = std::make_unique<CDirectoriesLogic>(static_cast<IDirectoriesView&>(*this), owner,
                                                  contacts, std::make_unique<CDirectoryLDAP>(owner),
                                                  std::make_unique<CDirectoryCCME>(owner), ldap,
                                                  ccmePresent, lastNameFirst);

    m_title = new QLabel(Q(Text("idDlgDirectoriesTitle")), this);
    QFont bold = m_title->font();
    bold.setBold(true);
    m_title->setFont(bold);
    m_title->setStyleSheet("color: rgb(0, 0, 137);");
    m_directories = new QComboBox(this);
    for (const auto& c : m_logic->Choices()) m_directories->addItem(Q(c.text), c.kind);
    auto* header = new QLabel(Q(Text("idDlgDirectoriesHeader")), this);
    m_entry = new QLineEdit(this);
    m_call = new QPushButton(Q(Text("idDlgDirectoriesButtonCall")), this);
    m_results = new QTreeWidget(this);
    m_results->setColumnCount(2);
    m_results->setHeaderLabels(
        {Q(Text("idDlgDirectoriesColumnTitleName")), Q(Text("idDlgDirectoriesColumnTitlePhone"))});
    m_results->setHeaderHidden(true);
    m_results->setRootIsDecorated(false);
    m_results->setSelectionMode(QAbstractItemView::SingleSelection);
    m_results->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_results->header()->setStretchLastSection(true);

    auto* top = new QHBoxLayout;
    top->addWidget(m_title);
    top->addStretch(1);
    top->addWidget(m_directories);
    auto* search = new QHBoxLayout;
    search->addWidget(m_entry, 1);
    search->addWidget(m_call);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(Separator(this));
    layout->addWidget(header);
    layout->addLayout(search);
    layout->addWidget(m_results, 1);
    resize(360, 420);

    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { m_logic->OnTimer(); });
    // textChanged also fires when code changes the text, so m_clearing keeps ClearEntry from
    // looking like typing.
    connect(m_entry, &QLineEdit::textChanged, this, [this](const QString& text) {
        if (!m_clearing) m_logic->OnEntryChanged(text.toStdString());
    });
    // activated reports a user's choice, even of the entry already shown, but not setCurrentIndex.
    // Picking the same directory again therefore retrieves it anew.
    connect(m_directories, &QComboBox::activated, this, [this](int index) {
        m_logic->OnDirectoryChosen(index);
        PostRetrieve();
    });
    connect(m_call, &QPushButton::clicked, this, [this] { OnCall(); });
    connect(m_results, &QTreeWidget::itemClicked, this, [this] { m_logic->OnListClicked(); });
    connect(m_results, &QTreeWidget::itemDoubleClicked, this, [this] { OnCall(); });

    // An index past the end leaves the combo box as it is. Selecting by code does not emit
    // activated, so the first retrieval is posted explicitly below.
    int index = m_logic->StartIndex();
    if (index < m_directories->count()) m_directories->setCurrentIndex(index);
    m_results->setFocus();
    PostRetrieve();
}

// Gives back an override cursor that is still set, since that cursor belongs to the whole
// application. The timer stops before the logic goes because its handler uses m_logic.
CDirectoriesDlg::~CDirectoriesDlg() {
    SetWaitCursor(false);
    m_timer.stop();
    m_logic.reset();  // the back-ends go before the handle they post to
    m_bridge.reset();
}

// Queues the retrieval so it runs from the event loop, after the constructor or the combo box
// handler has returned.
void CDirectoriesDlg::PostRetrieve() {
    QMetaObject::invokeMethod(
        this, [this] { m_logic->Retrieve(); }, Qt::QueuedConnection);
}

void CDirectoriesDlg::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    FitNameColumn();
}

// The name column takes its text's width, between 45 and 60 % of the list.
void CDirectoriesDlg::FitNameColumn() {
    int width = m_results->viewport()->width();
    m_results->resizeColumnToContents(0);
    int wanted = m_results->columnWidth(0);
    // With a list 300 pixels wide the limits are 135 and 180: a wanted width of 100 becomes 135,
    // 150 stays, and 250 becomes 180.
    m_results->setColumnWidth(0, std::clamp(wanted, width * 45 / 100, width * 60 / 100));
}

// Tells the logic first, while the dialog is still open. A successful OnCall ends through accept
// and does not pass here.
void CDirectoriesDlg::reject() {
    m_logic->OnClose();
    QDialog::reject();
}

void CDirectoriesDlg::OnCall() {
    auto* item = m_results->currentItem();
    // The current item can remain after its selection is gone, so both are checked; -1 tells the
    // logic that no row is selected.
    int row = item && item->isSelected() ? m_results->indexOfTopLevelItem(item) : -1;
    auto number = m_logic->OnCall(row);
    // Without a number the dialog stays open.
    if (!number) return;
    m_strNumber = *number;
    SetWaitCursor(false);
    accept();
}

// Replaces the whole list. Rows keep the order of the vector, because OnCall gives the logic a
// plain row index. Painting is held back until the column has been fitted.
void CDirectoriesDlg::ShowRows(const std::vector<CDirectoryRow>& rows) {
    m_results->setUpdatesEnabled(false);
    m_results->clear();
    for (const auto& r : rows) {
        auto* item = new QTreeWidgetItem(m_results, {Q(r.name), Q(r.cell)});
        item->setData(1, Qt::UserRole, Q(r.number));
        item->setToolTip(0, Q(r.name));
    }
    FitNameColumn();
    m_results->setUpdatesEnabled(true);
}

// Qt stacks override cursors, so each set needs exactly one restore. Ignoring a repeated state
// keeps the two in balance.
void CDirectoriesDlg::SetWaitCursor(bool on) {
    if (on == m_wait) return;
    m_wait = on;
    if (on)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

// Restarts the single-shot timer, so a pending timeout is replaced. Zero or a negative delay
// becomes 10 ms.
void CDirectoriesDlg::ArmSearchTimer(int ms) { m_timer.start(ms <= 0 ? 10 : ms); }

void CDirectoriesDlg::StopSearchTimer() { m_timer.stop(); }

void CDirectoriesDlg::ClearEntry() {
    m_clearing = true;
    m_entry->clear();
    m_clearing = false;
}

std::string CDirectoriesDlg::Text(const std::string& key) { return theApp.GetString(key); }
