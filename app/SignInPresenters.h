#pragma once
// The composition root's wiring of the screens the storage backends show without knowing the screens' layer: the
// FTP login screen, the Dropbox, Box and Google Drive sign-in pages in the program's web view, the screen the OneDrive
// page is laid over, the web view's page loader, and the status bar's network-activity indicator.
namespace tessaly {

void installSignInPresenters();

} // namespace tessaly
