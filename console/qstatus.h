/*
 * Keeps ten plain values behind one shared change signal, so a listener learns that something
 * changed but not what, and reads the getters it needs. Setters called in a row emit once for each
 * value that changed, so a slot may run between two of them and see a half-updated mix.
 */
#pragma once

#include <QObject>
#include <QString>

// The console's observable server state. Each setter stores the value and emits
// statusChanged() only when it differs from the stored one.
class QStatus : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool installed READ installed WRITE setInstalled NOTIFY statusChanged)
    Q_PROPERTY(bool unknownServer READ unknownServer WRITE setUnknownServer NOTIFY statusChanged)
    Q_PROPERTY(bool inited READ inited WRITE setInited NOTIFY statusChanged)
    Q_PROPERTY(bool localServer READ localServer WRITE setLocalServer NOTIFY statusChanged)
    Q_PROPERTY(bool networkServer READ networkServer WRITE setNetworkServer NOTIFY statusChanged)
    Q_PROPERTY(bool cloud READ cloud WRITE setCloud NOTIFY statusChanged)
    Q_PROPERTY(bool multiServer READ multiServer WRITE setMultiServer NOTIFY statusChanged)
    Q_PROPERTY(bool started READ started WRITE setStarted NOTIFY statusChanged)
    Q_PROPERTY(QString ip READ ip WRITE setIp NOTIFY statusChanged)
    Q_PROPERTY(int port READ port WRITE setPort NOTIFY statusChanged)
public:
    explicit QStatus(QObject *parent = nullptr);

    bool installed() const { return m_installed; }
    bool unknownServer() const { return m_unknownServer; }
    bool inited() const { return m_inited; }
    bool localServer() const { return m_localServer; }
    bool networkServer() const { return m_networkServer; }
    bool cloud() const { return m_cloud; }
    bool multiServer() const { return m_multiServer; }
    bool started() const { return m_started; }
    QString ip() const { return m_ip; }
    int port() const { return m_port; }

public slots:
    void setInstalled(bool value);
    void setUnknownServer(bool value);
    void setInited(bool value);
    void setLocalServer(bool value);
    void setNetworkServer(bool value);
    void setCloud(bool value);
    void setMultiServer(bool value);
    void setStarted(bool value);
    void setIp(const QString &value);
    void setPort(int value);

signals:
    // Being the notifier of ten properties, it makes a binding on one re-evaluate when another
    // changes.
    void statusChanged();

private:
    // The body sits in the source file beside the setters that use it; a use from another source
    // file would need the body visible there to link.
    template<typename T>
    void assign(T &member, const T &value);

    bool m_installed = false;
    // The one flag that starts true: the server counts as unknown until a setter says otherwise.
    bool m_unknownServer = true;
    bool m_inited = false;
    bool m_localServer = false;
    bool m_networkServer = false;
    bool m_cloud = false;
    bool m_multiServer = false;
    bool m_started = false;
    QString m_ip;
    int m_port = 0;
};
