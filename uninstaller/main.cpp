// VARNOUKeyUninstall-HVR: the uninstaller's window; closing it quits.
#include "AppDelegate.h"

int main() {
    uninstaller::AppDelegate app;
    app.awakeFromNib();
    app.run();
    return 0;
}
