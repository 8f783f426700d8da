#include <QtQml/qqmlextensionplugin.h>

#include "app/launcher_main.h"

Q_IMPORT_QML_PLUGIN(VeltraPlugin)

int main(int argc, char** argv) { return veltra::app::run_launcher(argc, argv); }
