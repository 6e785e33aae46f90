// trawlex: the web-site grabber. The whole program lives in the engine library.
#include <string>

#include "trawlex/run/startup.h"

int main(int argc, char** argv) {
  // The program takes one text; arguments are joined as the shell split them.
  std::string command_line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) command_line += ' ';
    command_line += argv[i];
  }
  return trawlex::RunProgram(command_line);
}
