#pragma once

#include <QByteArray>
#include <QNetworkReply>
#include <QScriptEngine>
#include <QScriptValue>
#include <QString>

#include <memory>

class QRemoteService;

// How QRemoteService reads the replies of the server: the bounded wait, the end of a reply,
// the JSON reading and the field texts.
namespace CourierInternal {

// "[SERVICE] qremoteservice:<line>"
QString logPrefix(int line);

// A reply (or a text from it) as the log shows it: the first part, control characters
// escaped, and the full length in bytes when it was cut.
QString logExcerpt(const QByteArray &body);

// Waits for the reply in a nested loop that leaves user input queued. Returns false (after
// aborting the reply) when the limit passed first.
bool waitForReply(QNetworkReply *reply, int limitMs);

// The end of every GET and POST: the body (empty when the wait ran out), a warning with the
// body and the error text for a status other than 2xx, the reply closed and scheduled for
// deletion.
QByteArray finishReply(QNetworkReply *reply, bool finished);

// Qt's description of a network error code in lower case; nullptr for none.
const char *networkErrorText(QNetworkReply::NetworkError code);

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
// A success field that says yes: not missing or null, not false or 0, not the texts "",
// "0" or "false".
bool isTrue(const QScriptValue &value);
// The reply is JSON null or nothing at all.
bool replyNull(const ParsedReply &reply);

// What an operation does with an empty body and with a body that does not parse.
enum class EmptyRule { Silent, Parse };
enum class ParseRule { Log, Emit, Test, Ignore };

// The common reply handling of the operations: the empty rule, then the parse rule.
// Returns false when the operation must give its failure result.
bool readReply(QRemoteService *service, const QByteArray &body, EmptyRule empty, ParseRule parse,
               std::unique_ptr<ParsedReply> &reply);

// True for a reply whose success is true; otherwise emits its message (empty when none).
bool succeededOrEmit(QRemoteService *service, const ParsedReply &reply);

} // namespace CourierInternal
