#pragma once
// The header of the settings dialogs: a bold, dark blue title over a
// separator line, added to the top of a dialog's layout.
#include <QString>

class QLabel;
class QVBoxLayout;

QLabel* AddDialogHeader(QVBoxLayout* layout, const QString& title);
// A label in the header's font (bold), for captions inside a dialog.
void MakeHeaderFont(QLabel* label);
