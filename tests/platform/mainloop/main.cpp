#include "tests/platform/qt_test_main.h"

#include <QCoreApplication>

int main(int argc, char** argv) {
    return runQtTests<QCoreApplication>(argc, argv);
}
