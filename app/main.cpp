// Tessaly's process entry.
#include "app/TessalyAppDelegate.h"

int main(int argc, char** argv) {
    return tessaly::applicationMain(argc, argv);
}
