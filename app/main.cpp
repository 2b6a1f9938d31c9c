#include "mod_manager.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    ModManager window;
    window.show();
    return app.exec();
}
