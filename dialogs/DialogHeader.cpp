/*
 * Adds the common top and bottom rows to a dialog's layout and returns the new widgets so the
 * caller can keep or adjust them. Widgets are created without a parent and get one through the
 * layout, so the layout must be installed on a widget, or be installed later.
 */
#include "DialogHeader.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>

void MakeHeaderFont(QLabel* label) {
    // Changes a copy of the label's own font, so family and size stay.
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
}

QLabel* AddDialogHeader(QVBoxLayout* layout, const QString& title) {
    auto* header = new QLabel(title);
    MakeHeaderFont(header);
    QPalette palette = header->palette();
    palette.setColor(QPalette::WindowText, QColor(0, 0, 137));
    header->setPalette(palette);
    layout->addWidget(header);
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    layout->addWidget(line);
    return header;
}

QDialogButtonBox* AddOkCancel(QDialog* dialog, QVBoxLayout* layout) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}
