// The room console's own input and output: the lines a person types (with
// line editing and history on a terminal, where libedit is there) or a
// pipe or script gives, and output printed without breaking the line being
// typed.
#pragma once
#include <deque>
#include <string>

namespace host {

class ConsoleInput {
public:
    ConsoleInput() = default;
    ConsoleInput(const ConsoleInput &) = delete;
    ConsoleInput &operator=(const ConsoleInput &) = delete;
    ~ConsoleInput() { close(); }

    // Reads stdin from now on; a terminal gets the line editor.
    void open();
    void close();
    // Takes what stdin has (never waits); whole lines go to lines.
    void poll();
    // False once stdin has ended.
    bool open_for_input() const { return !eof_; }
    bool terminal() const { return editing_; }
    // Prints text (whole lines) above the line being typed.
    void print(const std::string &text);

    std::deque<std::string> lines;

private:
    bool opened_ = false, editing_ = false, eof_ = false;
    int flags_ = -1;
    std::string partial_;
};

}  // namespace host
