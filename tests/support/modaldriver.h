#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>

class QFileDialog;

// Answers the modal boxes a test's code opens: message boxes (ours and QMessageBox), tip boxes
// and file dialogs.
// Each box that appears takes the next queued answer; what it showed is recorded.
class ModalDriver : public QObject
{
    Q_OBJECT
public:
    struct Seen
    {
        QString className;
        QString title;
        QString text;
        QStringList visibleButtons;
    };
    using Answer = std::function<void(QWidget *)>;

    explicit ModalDriver(QObject *parent = nullptr);

    // Queue answers, consumed in order by the boxes as they appear.
    void press(const QString &buttonName);    // "bt_yes", "bt_no", ...
    void pressKey(int key);                   // e.g. Qt::Key_Escape
    void closeBox();                          // a close request from the window system
    void chooseFile(const QString &path);     // file dialogs: select and accept
    void cancelFile();
    void answer(const Answer &answer);

    QList<Seen> seen() const { return m_seen; }
    int pending() const { return m_answers.size(); }

    // Selects the file (also in a focused name field) and accepts the dialog.
    static void acceptFile(QFileDialog *dialog, const QString &path);

    static bool isBox(const QWidget *w);
    static QString titleOf(const QWidget *box);
    static QString textOf(const QWidget *box);
    static QList<QWidget *> openBoxes();

private:
    void poll();

    QTimer m_timer;
    QList<Answer> m_answers;
    QList<Seen> m_seen;
    QSet<QWidget *> m_handled;
    QSet<QWidget *> m_sighted;
};
