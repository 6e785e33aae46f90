// trawlex: the web-site grabber. The whole program lives in the engine's layers.
#include <string>

#include "platform/message_box.h"
#include "trawlex/run/startup.h"

int main(int argc, char** argv) {
  platform::SetProgramName("trawlex");
  // The program takes one text; arguments are joined as the shell split them.
  std::string command_line;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) command_line += ' ';
    command_line += argv[i];
  }
  return trawlex::RunProgram(command_line);
}
