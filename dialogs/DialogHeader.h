#pragma once
// The frame of the settings dialogs: a bold, dark blue title over a
// separator line at the top of a dialog's layout, and OK and Cancel below.
#include <QString>

class QDialog;
class QDialogButtonBox;
class QLabel;
class QVBoxLayout;

QLabel* AddDialogHeader(QVBoxLayout* layout, const QString& title);
// A label in the header's font (bold), for captions inside a dialog.
void MakeHeaderFont(QLabel* label);
// OK and Cancel at the bottom of the layout, wired to the dialog's accept
// and reject.
QDialogButtonBox* AddOkCancel(QDialog* dialog, QVBoxLayout* layout);
