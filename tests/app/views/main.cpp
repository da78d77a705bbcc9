#include "tests/platform/qt_test_main.h"

#include <QApplication>
#include <QQuickWindow>

int main(int argc, char** argv) {
    // As the program draws its window.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    return runQtTests<QApplication>(argc, argv);
}
