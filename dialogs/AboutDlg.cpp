/*
 * Builds a small modal-style box from ready-made texts: icon and version on top, a scrolling text
 * area, a selectable address line and OK. All the work is done in the constructor; the labels are
 * kept as members for the accessors.
 */
#include "AboutDlg.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStyle>
#include <QVBoxLayout>

CAboutDlg::CAboutDlg(const CAboutTexts& texts, QWidget* parent) : QDialog(parent) {
    setWindowTitle("About Marvoline");
    auto* layout = new QVBoxLayout(this);

    auto* top = new QHBoxLayout;
    auto* icon = new QLabel;
    QIcon programIcon = QApplication::windowIcon();
    // Without an application icon the style's information icon is used, so the label is not left
    // blank.
    if (programIcon.isNull()) programIcon = style()->standardIcon(QStyle::SP_MessageBoxInformation);
    icon->setPixmap(programIcon.pixmap(32, 32));
    top->addWidget(icon);
    m_version = new QLabel(QString::fromStdString(texts.versionLine));
    top->addWidget(m_version, 1);
    layout->addLayout(top);

    m_information = new QPlainTextEdit(QString::fromStdString(texts.information));
    m_information->setReadOnly(true);
    m_information->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Five line spacings, frame included; longer text has to be scrolled.
    m_information->setFixedHeight(m_information->fontMetrics().lineSpacing() * 5);
    layout->addWidget(m_information);

    m_address = new QLabel(QString::fromStdString(texts.ipLine));
    m_address->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_address);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    resize(360, sizeHint().height());
}
