#pragma once

#include "dialogs_export.h"

#include <QList>
#include <QString>
#include <QStringList>

class QCheckBox;
class QComboBox;
class QSettings;

// What the printer editors share: the printer model list, the connection kinds with their
// ports and line speeds, and the load/rebuild/save of the "printer" group of config.ini
// over the editor's own widgets.
class DIALOGS_EXPORT PrinterOptions
{
public:
    // Index of an entry of the connection list; -1 is no selection.
    enum ModeIndex { CaptionMode = 0, SerialMode = 1, ParallelMode = 2, EthernetMode = 3 };

    struct Model
    {
        QString name;   // shown
        QString code;   // stored as printer/model
    };

    // The editor's own (translated) texts for the list entries.
    struct Captions
    {
        QString connection;     // "Connection"
        QString serial;         // "Serial port"
        QString parallel;       // "Parallel port"
        QString ethernet;       // "Ethernet port"
        QString port;           // "Printer machine port"
        QString baudRate;       // "Baud Rate"
    };

    struct Widgets
    {
        QCheckBox *hasPrinter = nullptr;
        QCheckBox *deleteFileOnStart = nullptr;
        QComboBox *model = nullptr;
        QComboBox *mode = nullptr;
        QComboBox *port = nullptr;
        QComboBox *baudRate = nullptr;
    };

    // A model list in GBK: each trimmed, non-blank line "name=code[=...]"; a line
    // without "=" is skipped.
    static QList<Model> parseModelList(const QByteArray &content);
    // <appDir>/config/printer_<language>.mdl when it exists, else <appDir>/config/printer.mdl;
    // the language comes from the version file.
    static QString modelListFile();
    // The chosen list; empty when the file is missing or unreadable.
    static QList<Model> readModelList();

    static QStringList modeData();       // "Serial", "Parallel", "Ethernet"
    static QStringList serialPorts();    // "COM1" .. "COM10"
    static QStringList parallelPorts();  // "LPT1" .. "LPT10"
    static QString localHost();          // "127.0.0.1"
    static QStringList baudRates();      // "9600" .. "115200"

    // Selects the first entry whose data equals the text exactly; none when no entry does.
    // A text, never an invalid value: that would match the caption entries.
    static void selectData(QComboBox *box, const QString &data);
    // The box's current text, or empty while its caption entry shows: a caption is no device.
    static QString currentValue(const QComboBox *box);

    // Loads the group into the widgets: check boxes, model list and selection, connection
    // list and selection. Each change of the connection entry reaches the editor's
    // currentIndexChanged slot, which calls rebuildPorts().
    static void load(const Widgets &widgets, const Captions &captions);
    // Refills the port and line-speed lists for a connection index, selecting the stored
    // values (read again from config.ini).
    static void rebuildPorts(const Widgets &widgets, const Captions &captions, int modeIndex);
    // Writes the six keys of the group "printer" through the given settings object.
    static void write(QSettings &settings, const Widgets &widgets);
    // write() on a fresh config.ini object, then flushed.
    static void save(const Widgets &widgets);
};
