#pragma once

class QRemoteService;
class QWidget;

// What the server pages share.
namespace ServerPages {

// Draws the style sheet's background and border of a page.
void paintStyledBackground(QWidget *page);
// Opens the shop sign-up page of the per-user store in the desktop browser. Only web
// addresses are opened: the store is writable by any program of the user.
bool openRegisterPage(QRemoteService *remote);

}
