#include "Host/console_input.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#if TESSEL_HAVE_EDITLINE
#include <editline/readline.h>
#endif

namespace host {
namespace {

constexpr size_t kMaxLine = 4096;
constexpr const char *kPrompt = "room> ";

#if TESSEL_HAVE_EDITLINE
ConsoleInput *g_editing = nullptr;  // the one console whose lines the editor hands in
bool g_accepted = false;            // a line was just taken: the editor has no line to draw yet
struct termios g_cooked, g_raw;      // the terminal as we found it, and a character at a time

// Between the editor's reads the terminal stays raw, so that keys typed
// meanwhile are neither echoed nor held back for a whole line.
void keep_raw() { tcsetattr(STDIN_FILENO, TCSANOW, &g_raw); }

void on_line(char *line) {
    if (!g_editing) return;
    if (!line) {  // Ctrl-D: the end of the commands, as at the end of a pipe
        g_editing->lines.push_back("\x04");
        return;
    }
    if (*line) add_history(line);
    g_editing->lines.push_back(line);
    free(line);
    g_accepted = true;
}
#endif

}  // namespace

void ConsoleInput::open() {
    if (opened_) return;
    opened_ = true;
#if TESSEL_HAVE_EDITLINE
    if (isatty(STDIN_FILENO) && isatty(STDOUT_FILENO) && tcgetpgrp(STDIN_FILENO) == getpgrp()) {
        editing_ = true;
        g_editing = this;
        tcgetattr(STDIN_FILENO, &g_cooked);
        g_raw = g_cooked;
        g_raw.c_lflag &= ~(ICANON | ECHO | ECHONL | IEXTEN);
        g_raw.c_iflag &= ~(ICRNL | INLCR | IXON);
        g_raw.c_cc[VMIN] = 1;
        g_raw.c_cc[VTIME] = 0;
        rl_callback_handler_install(kPrompt, on_line);
        keep_raw();
    }
#endif
    if (editing_) return;  // the editor reads only what select() says is there
    flags_ = fcntl(STDIN_FILENO, F_GETFL);
    if (flags_ >= 0) fcntl(STDIN_FILENO, F_SETFL, flags_ | O_NONBLOCK);
}

void ConsoleInput::close() {
    if (!opened_) return;
    opened_ = false;
#if TESSEL_HAVE_EDITLINE
    if (editing_) {
        rl_callback_handler_remove();
        tcsetattr(STDIN_FILENO, TCSANOW, &g_cooked);
        g_editing = nullptr;
        fputs("\n", stdout);
        fflush(stdout);
    }
#endif
    if (flags_ >= 0) fcntl(STDIN_FILENO, F_SETFL, flags_);
}

void ConsoleInput::poll() {
    if (!opened_ || eof_) return;
#if TESSEL_HAVE_EDITLINE
    if (editing_) {
        // The editor reads a character at a time; take all there are.
        for (int i = 0; i < 256; ++i) {
            fd_set fds;
            FD_ZERO(&fds);
            FD_SET(STDIN_FILENO, &fds);
            struct timeval tv{0, 0};
            if (select(STDIN_FILENO + 1, &fds, nullptr, nullptr, &tv) <= 0) break;
            g_accepted = false;
            rl_callback_read_char();
            keep_raw();
            if (!lines.empty() && lines.back() == "\x04") {
                lines.pop_back();
                eof_ = true;
                break;
            }
        }
        return;
    }
#endif
    char buf[512];
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
        if (n > 0) {
            partial_.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n == 0) eof_ = true;
        break;
    }
    size_t nl;
    while ((nl = partial_.find('\n')) != std::string::npos) {
        std::string l = partial_.substr(0, nl);
        if (!l.empty() && l.back() == '\r') l.pop_back();
        lines.push_back(l);
        partial_.erase(0, nl + 1);
    }
    if (eof_ && !partial_.empty()) lines.push_back(partial_);  // a last line without its newline
    if (eof_ || partial_.size() > kMaxLine) partial_.clear();  // no line that long is a command
}

void ConsoleInput::print(const std::string &text) {
    if (text.empty()) return;
#if TESSEL_HAVE_EDITLINE
    if (editing_) {
        // Clear the input line, print, and draw it again as it was.
        fputs("\r\033[K", stdout);
        fputs(text.c_str(), stdout);
        if (text.back() != '\n') fputc('\n', stdout);
        fflush(stdout);
        // Just after a line the editor draws its prompt with the next key.
        if (!g_accepted) rl_forced_update_display();
        return;
    }
#endif
    fputs(text.c_str(), stdout);
    if (text.back() != '\n') fputc('\n', stdout);
    fflush(stdout);
}

}  // namespace host
