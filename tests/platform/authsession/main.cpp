#include "tests/platform/qt_test_main.h"

#include <QApplication>

int main(int argc, char** argv) {
    return runQtTests<QApplication>(argc, argv);
}
