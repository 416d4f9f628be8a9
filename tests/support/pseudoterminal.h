#pragma once

#include <QByteArray>
#include <QString>

// A pseudo-terminal standing in for a serial device: the slave is the device file, the test
// reads what was written to it from the master.
class PseudoTerminal
{
public:
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal &) = delete;
    PseudoTerminal &operator=(const PseudoTerminal &) = delete;

    bool isValid() const { return !m_slave.isEmpty(); }
    QString slave() const { return m_slave; }

    // What arrives until `expected` bytes were read or the time is up.
    QByteArray read(int expected, int timeoutMs);
    // What arrives until nothing more comes within quietMs.
    QByteArray drain(int quietMs = 300);

private:
    int m_master = -1;
    QString m_slave;
};
