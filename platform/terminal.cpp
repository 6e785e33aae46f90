/*
 * Terminal helpers for the command-line tools: a yes/no prompt read from standard input, a file
 * counter redrawn in place only when standard output is a terminal, and checks for a graphical
 * session, a terminal on standard output and its width in columns.
 */
#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace platform {

bool Confirm(const std::string& question) {
  std::printf("%s [y/N] ", question.c_str());
  std::fflush(stdout);
  std::string answer;
  if (!std::getline(std::cin, answer)) return false;
  // Only these five exact spellings count as yes; any other answer, or end of input, is a no.
  return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES" || answer == "Yes";
}

ProgressLine::ProgressLine() : terminal_(::isatty(STDOUT_FILENO) == 1) {}

void ProgressLine::Update(uint64_t handled) {
  if (!terminal_ || handled % 10 != 0) return;
  std::printf("\r%llu files", static_cast<unsigned long long>(handled));
  std::fflush(stdout);
  shown_ = true;
}

void ProgressLine::Finish() {
  // Carriage return then erase-to-end-of-line, and only after a count was drawn, so output that
  // never showed a count gets no escape sequence.
  if (shown_) std::fputs("\r\033[K", stdout);
}

bool HasDisplay() {
  // Read before any thread starts; nothing in the programs changes the environment.
  // NOLINTBEGIN(concurrency-mt-unsafe)
  return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || std::getenv("QT_QPA_PLATFORM");
  // NOLINTEND(concurrency-mt-unsafe)
}

bool OutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

int TerminalColumns() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
  return size.ws_col;
}

}  // namespace platform
