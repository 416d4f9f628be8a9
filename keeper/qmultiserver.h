#pragma once

#include "keeper_export.h"

#include <QStringList>
#include <QWidget>

namespace Ui { class QMultiServer; }

// The console's page when several LAN servers are found: asks to keep one and lists the
// addresses of up to five.
class KEEPER_EXPORT QMultiServer : public QWidget
{
    Q_OBJECT
public:
    explicit QMultiServer(QWidget *parent = nullptr);
    ~QMultiServer() override;

public slots:
    // host:port texts; entries after the fifth are not shown.
    void updateServerAddress(QStringList addresses);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Ui::QMultiServer *ui;
};
