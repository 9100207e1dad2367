#pragma once
// The Call Log dialog: the logged calls newest first, a filter by direction
// or result, and Call, which ends the dialog with OK and the number of the
// selected row. The caller dials the number; the dialog applies no rules.
#include <QDialog>
#include <string>

#include "CallLogModel.h"

class QComboBox;
class QPushButton;
class QTreeWidget;

class CCallLogDlg : public QDialog {
    Q_OBJECT
public:
    explicit CCallLogDlg(CCallLogModel model, QWidget* parent = nullptr);

    // The number chosen with Call; empty until then.
    const std::string& Number() const { return m_strNumber; }

    QComboBox* FilterList() const { return m_filter; }
    QTreeWidget* CallList() const { return m_list; }
    QPushButton* CallButton() const { return m_call; }

    void FillList();
    void OnCall();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void ResizeColumns();

    CCallLogModel m_model;
    std::string m_strNumber;
    QComboBox* m_filter = nullptr;
    QPushButton* m_call = nullptr;
    QTreeWidget* m_list = nullptr;
};
