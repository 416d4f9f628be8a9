#pragma once

#include <QByteArray>
#include <QtGlobal>

// A private X server (Xvfb, 1280x1024, no TCP) for tests that need a real display; stopped
// when the object dies. Not valid when Xvfb is missing or does not come up.
class PrivateXvfb
{
public:
    PrivateXvfb();
    ~PrivateXvfb();

    bool isValid() const { return m_ready; }
    // ":<n>", for DISPLAY.
    QByteArray name() const { return m_name; }

private:
    void stop();

    QByteArray m_name;
    qint64 m_pid = 0;
    bool m_ready = false;
};
