/*
 * Fills a combo box from an INI file whose keys are language codes and whose values are the names
 * shown, then writes the code of the picked entry to a second INI file when OK is clicked. Closing
 * the window any other way writes nothing.
 */
#include "qlanguangeselectwidget.h"
#include "ui_qlanguangeselectwidget.h"

#include "briskopaths.h"

#include <QDir>
#include <QSettings>

QLanguangeSelectWidget::QLanguangeSelectWidget(QWidget *parent)
    : QWidget(parent)
    , ui(new Ui::QLanguangeSelectWidget)
{
    ui->setupUi(this);
    setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint);
    setWindowModality(Qt::ApplicationModal);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);

    QSettings list(QDir::toNativeSeparators(BriskoPaths::i18nDir() + QStringLiteral("/language")),
                   QSettings::IniFormat);
    list.beginGroup(QStringLiteral("briskohq"));
    const QStringList codes = list.childKeys();
    for (const QString &code : codes)
        ui->comboBox->addItem(list.value(code).toString(), code);
}

QLanguangeSelectWidget::~QLanguangeSelectWidget()
{
    delete ui;
}

// The inner block ends the life of the settings object before close(), and sync() writes the code
// out at once, so the choice is on file by the time the window goes.
void QLanguangeSelectWidget::on_bt_ok_clicked()
{
    {
        QSettings version(QDir::toNativeSeparators(BriskoPaths::versionFile()), QSettings::IniFormat);
        version.beginGroup(QStringLiteral("briskohq"));
        version.setValue(QStringLiteral("language"), ui->comboBox->currentData().toString());
        version.endGroup();
        version.sync();
    }
    close();
}
