// tessiva: the main application (app/main/MainProgram.cpp).
#include "app/main/MainProgram.h"

int main(int argc, char** argv) { return tessiva::app::runMainProgram(argc, argv); }
