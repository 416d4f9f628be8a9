#pragma once

class QLabel;
class QString;
class QWidget;

// What the library's pop-ups share: the window set-up and the inline message row.
namespace Popup {

// Top-level, frameless, without task-bar entry, application-modal, translucent.
void setUp(QWidget *popup);
// The row shows only while the text is not empty. The text may be a server's: the row shows
// at most a few lines of it, the cut marked.
void showMessage(QWidget *row, QLabel *label, const QString &text);
// A failure box's text: what failed, then on a line of its own why, when that is known.
QString failureText(const QString &what, const QString &reason);

}
