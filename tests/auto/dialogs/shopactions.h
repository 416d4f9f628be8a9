#pragma once

#include "shopserver.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <tuple>

// The shop dialogs' actions that talk to the server, each run until the dialog shows how the
// request ended, and checked: the failure is told with the reason shown (in the dialog's row,
// or under its failure text in a box), nothing is saved or handed on, and the dialog stays
// open where it stays open for another try. QTest checks: look at currentTestFailed() after.
namespace ShopActions {

// Each action by name, with the path below the back-office root its request goes to.
const QList<QPair<QString, QString>> &list();
// Rows "<action>: <shape>" of action, path, one column of bytes and the reason shown, for
// every action.
void addRows(const QList<std::tuple<const char *, QByteArray, QString>> &shapes);
void act(ShopServer &server, const QString &action, const QString &shown);

void gate(const QString &shown);
void detailsLoad(const QString &shown);
void save(ShopServer &server, const QString &shown, bool languageRefused);
void cleanData(const QString &shown);
void shopPassword(const QString &shown);
void deauthorization(const QString &shown);
void cloudShopLogin(const QString &shown);

}
