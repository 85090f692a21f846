// Tessaly's process entry.
#include "core/TessalyAppDelegate.h"

int main(int argc, char** argv) {
    return tessaly::applicationMain(argc, argv);
}
