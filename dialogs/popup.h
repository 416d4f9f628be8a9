#pragma once

class QLabel;
class QString;
class QWidget;

// What the library's pop-ups share: the window set-up and the inline message row.
namespace Popup {

// Top-level, frameless, without task-bar entry, application-modal, translucent.
void setUp(QWidget *popup);
// The row shows only while the text is not empty.
void showMessage(QWidget *row, QLabel *label, const QString &text);

}
