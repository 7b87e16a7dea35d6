#include <QApplication>

#include "imaging.h"
#include "main_window.h"

int main(int argc, char* argv[]) {
    parvelo::imaging::startup(argc > 0 ? argv[0] : nullptr);
    int status = 0;
    {
        QApplication app(argc, argv);
        parvelo::Main window;
        window.show();
        status = QApplication::exec();
    }
    parvelo::imaging::shutdown();
    return status;
}
