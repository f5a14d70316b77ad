// One of the unit's UARTs as the host sees it: nothing, standard input and
// output, a pseudo-terminal with a link name, or a serial device.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#include <string>

#include "Host/options.h"

namespace host {

class Line {
public:
    Line() = default;
    Line(const Line &) = delete;
    Line &operator=(const Line &) = delete;
    ~Line() { close(); }

    // Opens the line; a pseudo-terminal gets the link state_dir/uartN.
    bool open(int uart, const LineChoice &choice, const std::string &state_dir, std::string &error);
    // Restores the terminal, removes the link if it is still ours.
    void close();

    LineChoice::Kind kind() const { return choice_.kind; }
    bool is_open() const { return in_fd_ >= 0 || out_fd_ >= 0; }
    const std::string &pts_path() const { return pts_; }
    const std::string &link_path() const { return link_; }

    // Bytes the unit put on the line; written out by flush().
    void queue(uint8_t byte);
    void flush();

    // The fd to watch for bytes to the unit, -1 when there is none (or no
    // longer: end of input, the device went away).
    int input_fd() const { return in_eof_ ? -1 : in_fd_; }
    // A pseudo-terminal nobody has open: poll() reports a hang-up at once,
    // so it is only looked at without waiting, and the unit's bytes are dropped.
    bool idle() const { return idle_; }
    // After poll(): takes the events, reads at most max bytes into buf.
    // Returns the number of bytes read.
    size_t on_poll(short revents, uint8_t *buf, size_t max);

    // A serial device follows the rate the unit programs.
    void set_rate(uint32_t baud);
    uint32_t rate() const { return rate_; }

    // Virtual time when the bytes already sent to the unit have all arrived.
    uint64_t busy_until = 0;

private:
    void fail(const char *what, int err);

    int uart_ = -1;
    LineChoice choice_;
    int in_fd_ = -1, out_fd_ = -1;
    bool in_eof_ = false;
    bool idle_ = false;
    bool tty_input_ = false;  // a terminal on stdin: Enter becomes CR LF
    bool pending_lf_ = false;
    uint32_t rate_ = 0;
    std::string pts_, link_;
    std::string out_;
};

// Sets an arbitrary rate on a serial device (Linux termios2); false if refused.
bool set_custom_rate(int fd, uint32_t baud);

}  // namespace host
