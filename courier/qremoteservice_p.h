#pragma once

#include <QList>
#include <QNetworkAddressEntry>
#include <QScriptEngine>
#include <QScriptValue>
#include <QString>

namespace CourierInternal {

// Replaces the interface scan of the discovery (tests only); nullptr restores the real scan.
void setLocalAddressEntries(const QList<QNetworkAddressEntry> *entries);

// A reply body read as JSON by an engine of its own; the text is never run as script.
class ParsedReply
{
public:
    explicit ParsedReply(const QByteArray &body);

private:
    QScriptEngine m_engine;  // first: the values below belong to it

public:
    QString text;
    QScriptValue value;      // the JSON value, or the parser's error object
    bool failed = false;     // the text did not parse
    QString errorText;       // the parser's text when failed
};

// A field read as text: missing, undefined and null give an empty text.
QString fieldText(const QScriptValue &value);

} // namespace CourierInternal
