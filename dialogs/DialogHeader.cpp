#include "DialogHeader.h"

#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QVBoxLayout>

void MakeHeaderFont(QLabel* label) {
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
