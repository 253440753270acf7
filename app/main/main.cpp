// tessiva: the main application (app/main/MainProgram.cpp).
#include "app/main/MainProgram.h"
#include "shared/process/ProgramExit.h"

int main(int argc, char** argv) { tessiva::exitKeepingStaticObjects(tessiva::app::runMainProgram(argc, argv)); }
