#pragma once
// The composition root's wiring of the screens the storage backends show without knowing the screens' layer: the
// FTP login screen, the Dropbox and Box sign-in pages in the program's web view, the web view's page loader, and
// the status bar's network-activity indicator.
namespace tessaly {

void installSignInPresenters();

} // namespace tessaly
