/*
 * Shows the speed dial buttons in the skin's look and runs the editor for their names and numbers.
 * The button dialog owns the model and lends it to the editor by reference, so both work on the
 * same entries. Edits travel from the text fields through the model to the store, and when the
 * editor closes the model is reloaded and the buttons are refilled. A tap fetches the number from
 * the model and closes the dialog with it.
 */
#include "SpeedDialDlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "DialogHeader.h"
#include "SkinFolder.h"
#include "ViewLayout.h"
#include "ZarnApp.h"

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }
QString Text(const char* key) { return Q(theApp.GetString(key)); }

// A skin image's path, or empty when the skin or the image is missing.
QString SkinImage(const std::string& skin, const char* image) {
    auto folder = zarn::app::SkinFolder(skin);
    if (!folder) return {};
    QString path = Q(*folder) + "/" + image + ".png";
    return QFileInfo::exists(path) ? path : QString();
}

// The buttons' own order: slot 0 tops the left column, slots 5..9 the right.
constexpr int kRows = 5;

}  // namespace

CSpeedDialDlg::CSpeedDialDlg(CSpeedDialModel model, const std::string& skin,
                             const std::string& textColour, QWidget* parent)
    : QDialog(parent), m_model(std::move(model)) {
    setWindowTitle(Text("idDlgSpeeddialButtonsTitle"));
    auto* layout = new QVBoxLayout(this);
    m_menuBar = new QMenuBar;
    QMenu* tools = m_menuBar->addMenu("Tools");
    QAction* edit = tools->addAction(Text("idDlgSpeeddialButtonsMenuToolsEdit"));
    // The entry's text is looked up again each time the menu opens, so it follows the string table
    // if that has changed since the dialog was built.
    connect(tools, &QMenu::aboutToShow, this,
            [edit] { edit->setText(Text("idDlgSpeeddialButtonsMenuToolsEdit")); });
    connect(edit, &QAction::triggered, this, &CSpeedDialDlg::Edit);
    layout->setMenuBar(m_menuBar);
    QLabel* header = AddDialogHeader(layout, Text("idDlgSpeeddialButtonsTitle"));

    m_background = SkinImage(skin, "background");
    QImage backgroundImage(m_background);
    // Smooth scaling to a single pixel gives roughly the average colour of the image. A lightness
    // below 128, on a scale of 0 to 255, counts as dark. Without a background image the header
    // keeps its own colour.
    if (!backgroundImage.isNull() &&
        backgroundImage.scaled(1, 1, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                .pixelColor(0, 0)
                .lightness() < 128) {
        // The header's dark blue cannot be read on a dark skin.
        QPalette palette = header->palette();
        palette.setColor(QPalette::WindowText, Qt::white);
        header->setPalette(palette);
    }
    QString face = SkinImage(skin, "dialpad");
    uint32_t bgr = zarn::app::ColorFromName(textColour);
    // Red sits in the lowest byte and blue above green, so 0xFF8000 becomes rgb(0,128,255).
    QString colour = QString("rgb(%1,%2,%3)").arg(bgr & 0xFF).arg((bgr >> 8) & 0xFF).arg(bgr >> 16);
    // Used when the skin has no button image: light text gets a dark grey face and dark text a
    // light grey one, so the label stays readable.
    QString plain = CSpeedDialModel::IsLightText(textColour) ? "rgb(64,64,64)" : "rgb(192,192,192)";
    QString style = face.isEmpty()
                        ? QString("QPushButton{background:%1;color:%2;}").arg(plain, colour)
                        : QString("QPushButton{border-image:url(%1);color:%2;}").arg(face, colour);
    // Without this rule a disabled button, one whose slot has no number, would keep the skin's
    // text colour and look ready to tap.
    style += "QPushButton:disabled{color:rgb(128,128,128);}";

    auto* grid = new QGridLayout;
    for (int slot = 0; slot < CSpeedDialModel::kSlots; ++slot) {
        auto* button = new QPushButton;
        button->setStyleSheet(style);
        button->setMinimumSize(110, 46);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        // Slots run down the columns: slot 3 goes to row 3 of column 0, slot 7 to row 2 of column
        // 1.
        grid->addWidget(button, slot % kRows, slot / kRows);
        connect(button, &QPushButton::clicked, this, [this, slot] {
            // The number is set before accept(), so it is ready as soon as the caller sees the
            // dialog closed.
            m_number = m_model.NumberToDial(slot);
            accept();
        });
        m_buttons[static_cast<size_t>(slot)] = button;
    }
    layout->addLayout(grid, 1);
    // The buttons need their texts before sizeHint() is asked for the height on the next line.
    ShowEntries();
    resize(260, sizeHint().height());
}

void CSpeedDialDlg::ShowEntries() {
    for (int slot = 0; slot < CSpeedDialModel::kSlots; ++slot) {
        CSpeedDialModel::Face face = m_model.FaceOf(slot);
        QPushButton* button = Button(slot);
        // '&' is shown as typed, not taken as a shortcut mark.
        button->setText(Q(face.text).replace("&", "&&"));
        button->setEnabled(face.enabled);
    }
}

// exec() blocks until the editor closes, so the borrowed model outlives it. Load() then reads the
// store again, so the buttons show what was really stored, even if a write failed in the editor.
void CSpeedDialDlg::Edit() {
    CSpeedDialEditDlg editor(m_model, this);
    editor.exec();
    m_model.Load();
    ShowEntries();
}

// The image is stretched to the whole dialog without keeping its proportions. The plain fill
// covers both a skin without a background and an image that fails to load.
void CSpeedDialDlg::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QPixmap background;
    if (!m_background.isEmpty() && background.load(m_background))
        painter.drawPixmap(rect(), background);
    else
        painter.fillRect(rect(), QColor(170, 170, 230));
}

// The model is kept by reference and must outlive this dialog. The list and check box are filled
// before their signals are connected, so setting them up writes nothing.
CSpeedDialEditDlg::CSpeedDialEditDlg(CSpeedDialModel& model, QWidget* parent)
    : QDialog(parent), m_model(model) {
    setWindowTitle(Text("idDlgSettingsSpeeddialTitle"));
    auto* layout = new QVBoxLayout(this);
    AddDialogHeader(layout, Text("idDlgSettingsSpeeddialTitle"));

    m_list = new QTreeWidget;
    m_list->setRootIsDecorated(false);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setHeaderLabels({"Index", "Name", "Phone"});
    m_list->headerItem()->setTextAlignment(0, Qt::AlignRight | Qt::AlignVCenter);
    // Rows are added in slot order and OnUserEdit takes a row's position as its slot. Sorting the
    // list would therefore send edits to the wrong slot.
    for (int slot = 0; slot < CSpeedDialModel::kSlots; ++slot) {
        const auto& e = m_model.At(slot);
        auto* row = new QTreeWidgetItem({QString(" %1").arg(slot + 1), Q(e.name), Q(e.phone)});
        row->setTextAlignment(0, Qt::AlignRight | Qt::AlignVCenter);
        m_list->addTopLevelItem(row);
    }
    m_list->setColumnWidth(0, 50);
    m_list->setColumnWidth(1, 150);
    layout->addWidget(m_list, 1);

    auto* fields = new QGridLayout;
    fields->addWidget(new QLabel(Text("idDlgSettingsSpeeddialName")), 0, 0);
    fields->addWidget(new QLabel(Text("idDlgSettingsSpeeddialPhone")), 0, 1);
    m_name = new QLineEdit;
    m_phone = new QLineEdit;
    fields->addWidget(m_name, 1, 0);
    fields->addWidget(m_phone, 1, 1);
    layout->addLayout(fields);

    m_showPhone = new QCheckBox(Text("idDlgSettingsSpeeddialShowPhoneNumber"));
    m_showPhone->setChecked(m_model.ShowPhone());
    layout->addWidget(m_showPhone);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close);
    layout->addWidget(buttons);
    // Close has the reject role, so the box emits rejected; here that ends the dialog as accepted.
    // There is nothing to cancel, because edits are stored as they are made.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::accept);

    connect(m_list, &QTreeWidget::itemSelectionChanged, this, &CSpeedDialEditDlg::OnRowChosen);
    // Only the user's typing is stored; filling the edits from a row is not.
    connect(m_name, &QLineEdit::textEdited, this, &CSpeedDialEditDlg::OnUserEdit);
    connect(m_phone, &QLineEdit::textEdited, this, &CSpeedDialEditDlg::OnUserEdit);
    connect(m_showPhone, &QCheckBox::clicked, this, [this](bool on) { m_model.SetShowPhone(on); });
    resize(380, 420);
}

// A row can be current without being selected, so both are checked. When the selection is cleared
// the fields keep their last text.
void CSpeedDialEditDlg::OnRowChosen() {
    QTreeWidgetItem* row = m_list->currentItem();
    if (!row || !row->isSelected()) return;
    m_name->setText(row->text(1));
    m_phone->setText(row->text(2));
}

// Runs on each change typed in either field and stores both together. With no row selected the
// slot is -1, which Edit refuses, so the return also guards the use of a null row below. If the
// store refuses the write, the row keeps its old texts.
void CSpeedDialEditDlg::OnUserEdit() {
    QTreeWidgetItem* row = m_list->currentItem();
    int slot = row && row->isSelected() ? m_list->indexOfTopLevelItem(row) : -1;
    if (!m_model.Edit(slot, m_name->text().toStdString(), m_phone->text().toStdString())) return;
    row->setText(1, m_name->text());
    row->setText(2, m_phone->text());
}
