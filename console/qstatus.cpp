/*
 * Passes all ten setters through one template that compares, stores and only then emits, so a slot
 * reading the getters during the signal already sees the new value.
 */
#include "qstatus.h"

QStatus::QStatus(QObject *parent)
    : QObject(parent)
{
}

template<typename T>
void QStatus::assign(T &member, const T &value)
{
    // Port 8080 set over a stored 8080 ends here, so repeating a setter wakes no listener.
    if (member == value)
        return;
    member = value;
    emit statusChanged();
}

void QStatus::setInstalled(bool value) { assign(m_installed, value); }
void QStatus::setUnknownServer(bool value) { assign(m_unknownServer, value); }
void QStatus::setInited(bool value) { assign(m_inited, value); }
void QStatus::setLocalServer(bool value) { assign(m_localServer, value); }
void QStatus::setNetworkServer(bool value) { assign(m_networkServer, value); }
void QStatus::setCloud(bool value) { assign(m_cloud, value); }
void QStatus::setMultiServer(bool value) { assign(m_multiServer, value); }
void QStatus::setStarted(bool value) { assign(m_started, value); }
void QStatus::setIp(const QString &value) { assign(m_ip, value); }
void QStatus::setPort(int value) { assign(m_port, value); }
