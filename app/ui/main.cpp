// KESTRA: the window program.
#include "ui/startup.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    return Startup::runWindow(app);
}
