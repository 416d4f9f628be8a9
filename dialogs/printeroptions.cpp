/*
 * Moves the printer settings between the stored group and widgets that belong to the editor,
 * keeping nothing here between calls. load() fills the model and connection lists; selecting a
 * connection then leads, through the editor's slot, to rebuildPorts(), which reads the stored port
 * and speed afresh. write() takes model and connection from the entries' data, but port and speed
 * from the shown text, because an Ethernet address can be typed. Captions are added without data,
 * and both selecting and saving rely on that.
 */
#include "printeroptions.h"

#include "briskopaths.h"
#include "configini.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTextCodec>

namespace {
const char kGroup[] = "printer";

QStringList numbered(const QString &prefix)
{
    QStringList ports;
    for (int i = 1; i <= 10; ++i)
        ports << prefix + QString::number(i);
    return ports;
}

// Each entry carries its own text as data, because selectData() searches the data and not the
// shown text.
void addOwnData(QComboBox *box, const QStringList &texts)
{
    for (const QString &text : texts)
        box->addItem(text, text);
}
}

QList<PrinterOptions::Model> PrinterOptions::parseModelList(const QByteArray &content)
{
    QList<Model> models;
    const QString text = QTextCodec::codecForName("GBK")->toUnicode(content);
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty())
            continue;
        const QStringList fields = line.split(QLatin1Char('='));
        if (fields.size() < 2)
            continue;
        // Fields after the second are dropped: "A=12=x" gives name "A" and code "12". Only the
        // ends of the line were trimmed, so blanks around the "=" stay in the fields.
        models.append({fields.at(0), fields.at(1)});
    }
    return models;
}

QString PrinterOptions::modelListFile()
{
    const QSettings version(BriskoPaths::versionFile(), QSettings::IniFormat);
    const QString language = version.value(QStringLiteral("briskohq/language")).toString();
    const QString own = QDir::toNativeSeparators(
        QStringLiteral("%1/config/printer_%2.mdl").arg(BriskoPaths::appDir(), language));
    // Without a language there is no language list: "printer_.mdl" is never meant.
    if (!language.isEmpty() && QFile::exists(own))
        return own;
    return QDir::toNativeSeparators(
        QStringLiteral("%1/config/printer.mdl").arg(BriskoPaths::appDir()));
}

QList<PrinterOptions::Model> PrinterOptions::readModelList()
{
    QFile file(modelListFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return parseModelList(file.readAll());
}

QStringList PrinterOptions::modeData()
{
    // These texts are stored as printer/mode and stay the same whatever the translated captions
    // say. Their order is that of ModeIndex less one, as load() puts the caption at index 0.
    return {QStringLiteral("Serial"), QStringLiteral("Parallel"), QStringLiteral("Ethernet")};
}

QStringList PrinterOptions::serialPorts()
{
    return numbered(QStringLiteral("COM"));
}

QStringList PrinterOptions::parallelPorts()
{
    return numbered(QStringLiteral("LPT"));
}

QString PrinterOptions::localHost()
{
    return QStringLiteral("127.0.0.1");
}

QStringList PrinterOptions::baudRates()
{
    return {QStringLiteral("9600"), QStringLiteral("19200"), QStringLiteral("28800"),
            QStringLiteral("38400"), QStringLiteral("57600"), QStringLiteral("115200")};
}

void PrinterOptions::selectData(QComboBox *box, const QString &data)
{
    // findData() returns -1 when nothing matches, and index -1 leaves the box without a selection.
    box->setCurrentIndex(box->findData(data));
}

QString PrinterOptions::currentValue(const QComboBox *box)
{
    const int index = box->currentIndex();
    if (index == 0 && !box->itemData(0).isValid() && box->currentText() == box->itemText(0))
        return QString();
    return box->currentText();
}

void PrinterOptions::load(const Widgets &widgets, const Captions &captions)
{
    // The mode is carried out of the inner block, whose end drops this settings handle before the
    // selections below make rebuildPorts() open its own.
    QString mode;
    {
        auto settings = ConfigIni::open();
        widgets.model->clear();
        settings->beginGroup(QLatin1String(kGroup));
        // Only the text "1" checks a box; a missing key or any other value leaves it unchecked.
        widgets.hasPrinter->setChecked(settings->value(QStringLiteral("isPrint")).toString()
                                       == QLatin1String("1"));
        widgets.deleteFileOnStart->setChecked(
            settings->value(QStringLiteral("delete_file_on_start")).toString() == QLatin1String("1"));
        const QList<Model> models = readModelList();
        for (const Model &model : models)
            widgets.model->addItem(model.name, model.code);
        selectData(widgets.model, settings->value(QStringLiteral("model")).toString());
        mode = settings->value(QStringLiteral("mode")).toString();
        settings->endGroup();
    }

    // Each change of the current entry below rebuilds the port lists through the editor.
    widgets.mode->clear();
    // The first entry of an empty combo box becomes current by itself, so the caption is current
    // before the stored mode is. That mode is selected last, when its entry exists; an unknown one
    // leaves no selection.
    widgets.mode->addItem(captions.connection);
    const QStringList data = modeData();
    widgets.mode->addItem(captions.serial, data.at(0));
    widgets.mode->addItem(captions.parallel, data.at(1));
    widgets.mode->addItem(captions.ethernet, data.at(2));
    selectData(widgets.mode, mode);
}

void PrinterOptions::rebuildPorts(const Widgets &widgets, const Captions &captions, int modeIndex)
{
    auto settings = ConfigIni::open();
    settings->beginGroup(QLatin1String(kGroup));
    QComboBox *port = widgets.port;
    QComboBox *baud = widgets.baudRate;

    port->clear();
    baud->clear();
    port->setVisible(modeIndex != CaptionMode);
    baud->setVisible(modeIndex == SerialMode);
    // Only Ethernet takes free text; serial and parallel ports are limited to the listed names.
    port->setEditable(modeIndex == EthernetMode);

    switch (modeIndex) {
    case SerialMode:
        port->addItem(captions.port);
        addOwnData(port, serialPorts());
        baud->addItem(captions.baudRate);
        addOwnData(baud, baudRates());
        selectData(baud, settings->value(QStringLiteral("baudrate")).toString());
        break;
    case ParallelMode:
        port->addItem(captions.port);
        addOwnData(port, parallelPorts());
        break;
    case EthernetMode:
        port->addItem(captions.port);
        // Added without data, so selectData() does not find it even when this very address is
        // stored; the edit text set below shows it instead.
        port->addItem(localHost());
        break;
    default:
        break;
    }

    const QString stored = settings->value(QStringLiteral("port")).toString();
    selectData(port, stored);
    if (port->isEditable())
        port->setEditText(stored);
    settings->endGroup();
}

void PrinterOptions::write(QSettings &settings, const Widgets &widgets)
{
    settings.beginGroup(QLatin1String(kGroup));
    settings.setValue(QStringLiteral("delete_file_on_start"),
                      widgets.deleteFileOnStart->checkState() == Qt::Checked ? 1 : 0);
    settings.setValue(QStringLiteral("isPrint"),
                      widgets.hasPrinter->checkState() == Qt::Checked ? 1 : 0);
    // With a caption current or nothing selected, currentData() is invalid, and load() reads the
    // value back as an empty text.
    settings.setValue(QStringLiteral("model"), widgets.model->currentData());
    settings.setValue(QStringLiteral("mode"), widgets.mode->currentData());
    settings.setValue(QStringLiteral("port"), currentValue(widgets.port));
    settings.setValue(QStringLiteral("baudrate"), currentValue(widgets.baudRate));
    settings.endGroup();
}

void PrinterOptions::save(const Widgets &widgets)
{
    auto settings = ConfigIni::open();
    write(*settings, widgets);
    settings->sync();
}
