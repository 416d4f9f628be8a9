#pragma once

#include "briskoplatform_export.h"

#include <QString>
#include <QVariant>
#include <QWidget>

class BoundedAccessManager;

// Hosts an ActiveX control by its class id. Linux has no ActiveX and no Flash player, so
// only the Shockwave Flash control is known, and it plays nothing: LoadMovie records the
// layer and the address, fetches the movie once as the control would (within a deadline and
// the size budget of every server request), and the window shows the address and how the
// fetch went. Any other class id or method fails (logged), and the window stays empty.
class PLATFORM_EXPORT ActiveXContainer : public QWidget
{
    Q_OBJECT
public:
    explicit ActiveXContainer(const QString &classId, QWidget *parent = nullptr);
    explicit ActiveXContainer(QWidget *parent = nullptr);
    ~ActiveXContainer() override;

    // True when the control could be created; an unknown class id leaves no control.
    bool setControl(const QString &classId);
    // The class id of the created control; empty when none.
    QString control() const { return m_control; }
    QVariant dynamicCall(const char *function, const QVariant &var1 = QVariant(),
                         const QVariant &var2 = QVariant());

    QString movieUrl() const { return m_movieUrl; }
    int movieLayer() const { return m_movieLayer; }
    // The fetched movie: HTTP status (0 before an answer or on a network error) and size.
    int movieStatus() const { return m_status; }
    qint64 movieBytes() const { return m_bytes; }

    static const char FlashClassId[];
    // How long fetching the movie may take in all; BRISKO_MOVIE_DEADLINE_MS sets another time.
    static constexpr int MovieDeadlineMs = 60000;
    // What the window shows about the movie: "Loading…", the answer, or the failure.
    QString outcome() const { return m_outcome; }

signals:
    void movieFetched();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void loadMovie(int layer, const QString &url);

    QString m_control;
    QString m_movieUrl;
    int m_movieLayer = -1;
    int m_status = 0;
    qint64 m_bytes = 0;
    QString m_outcome;
    BoundedAccessManager *m_network = nullptr;
};
