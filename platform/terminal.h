// What the companion tools' command lines share on the terminal.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Asks the question on standard output ("QUESTION [y/N] ") and reads one answer from standard
// input; true only for y or yes (any case).
bool Confirm(const std::string& question);

// A running count of files, rewritten in place every ten files, shown only when standard output
// is a terminal.
class ProgressLine {
 public:
  ProgressLine();
  void Update(uint64_t handled);
  // Clears the line for what follows.
  void Finish();

 private:
  bool terminal_;
  bool shown_ = false;
};

// True when a graphical session is there to show a dialog in.
bool HasDisplay();

// True when standard output is a terminal (a program started from a menu has none).
bool OutputIsTerminal();

// The width of the terminal on standard output, in columns; 80 when it does not say.
int TerminalColumns();

}  // namespace platform
