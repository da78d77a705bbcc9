#include "tests/platform/qt_test_main.h"

#include <QGuiApplication>

int main(int argc, char** argv) {
    return runQtTests<QGuiApplication>(argc, argv);
}
