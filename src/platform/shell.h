// The sysop's shell (Alt+D) as a child on a terminal: started, waited for, and any reason it
// could not start brought back.
#ifndef BARTERAMA_PLATFORM_SHELL_H_
#define BARTERAMA_PLATFORM_SHELL_H_

#include <string>

namespace brtr {

// $SHELL as `shell_variable` gives it, or /bin/sh where it is unset or empty.
std::string ShellProgram(const char* shell_variable);

// Runs `program` with `in_fd` as its standard input and `out_fd` as its output and error, and
// waits for it to end. Meanwhile Ctrl-C, Ctrl-\ and Ctrl-Z typed in the shell do not end or
// stop this process. The shell starts with every signal as a fresh process has it. Returns 0
// once the shell has run, else the error number of why it could not start.
int RunShellAndWait(const std::string& program, int in_fd, int out_fd);

}  // namespace brtr

#endif  // BARTERAMA_PLATFORM_SHELL_H_
