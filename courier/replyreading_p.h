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

// How a request ended. Only a whole reply with a 2xx status is an answer; the others fail,
// whatever their body says.
struct RequestEnd
{
    enum Kind {
        Whole,      // 2xx, received to its end
        NoAnswer,   // the wait ran out
        Failed      // another status, no connection, a transfer that broke off or came
                    // short, a body past its cap
    };
    Kind kind = Whole;
    int status = 0;                                        // 0 when no status came
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    bool overCap = false;
};

// Why a request that did not end whole has no answer, as the user is told it.
QString failureText(const RequestEnd &end);

// The end of every GET and POST: the body (empty when the wait ran out), how the request
// ended (into *end), a warning with the body and the error text for a status other than 2xx
// and one for a transfer that failed, the reply closed and scheduled for deletion.
QByteArray finishReply(QNetworkReply *reply, bool finished, RequestEnd *end);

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
// A success field that says yes: true, a number other than 0, or the text "true" (any case)
// or "1", blanks around it ignored. Anything else says no: "no", "off", "NaN", a list, an
// object, null, a missing field.
bool isTrue(const QScriptValue &value);
// The reply is JSON null or nothing at all.
bool replyNull(const ParsedReply &reply);
// A JSON object, not a list.
bool isObject(const QScriptValue &value);
// A field read as text for a person, bounded as OutsideText::shown bounds it.
QString shownText(const QScriptValue &value);
// The message a reply object carries, bounded; empty when it has none.
QString replyMessage(const QScriptValue &value);

// Tells the user through the service's error signal, the text bounded for a box or label.
void tell(QRemoteService *service, const QString &text);
// Our text for a reply that is no answer we can read.
QString invalidReplyText();
// Our text for a refusal that gave no reason.
QString refusedText();

// What an operation does with an empty body and with a body that does not parse, and
// whether it tells the user why it failed (through error()).
enum class EmptyRule { Silent, Parse };
enum class ParseRule { Log, Emit, Test, Ignore };
enum class Report { Quiet, Tell };

// The common reply handling of the operations: a request that did not end whole fails (an
// operation that tells says why: the message of the object the failure carried, else how it
// ended); then the empty rule and the parse rule. An operation that tells reports every
// failure here, an empty or unreadable answer too. Returns false when the operation must
// give its failure result.
bool readReply(QRemoteService *service, const QByteArray &body, const RequestEnd &end, EmptyRule empty,
               ParseRule parse, Report report, std::unique_ptr<ParsedReply> &reply);

// True for a reply object whose success says yes; otherwise tells its message, or ours when
// it has none.
bool succeededOrEmit(QRemoteService *service, const ParsedReply &reply);

} // namespace CourierInternal
