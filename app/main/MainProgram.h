#pragma once

namespace tessiva::app {

// The whole main program; `main` only calls it, so every symbol of the program lives in
// its static libraries (see the link options of `tessiva`).
int runMainProgram(int argc, char** argv);

}  // namespace tessiva::app
