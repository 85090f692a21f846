#pragma once
// The composition root's wiring of the screens to each other and to the services they show: where the main
// screen's buttons lead, the share manager's activities in the selection tabs' sheets, and the screens the
// settings screen pushes.
namespace tessaly {

void wireScreens();

} // namespace tessaly
