/*
 * Moves bytes between the unit's UARTs and the host. Bytes from the unit gather in out_ through
 * queue() and leave with flush(); bytes to the unit are read by on_poll() after the caller has
 * polled input_fd(). The kinds differ mostly in how they end: a pseudo-terminal turns idle and
 * revives when a tool opens it, standard input ends while output goes on, and a failing device
 * closes the whole line.
 */
#include "Host/line.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace host {
namespace {

// What a slow reader may leave unwritten before the unit's bytes are dropped,
// as a UART without flow control would.
constexpr size_t kMaxPendingOut = 64 * 1024;

// Kept outside the class because the exit handler takes no argument and may run without a Line at
// hand.
struct termios g_saved_tty;
bool g_tty_saved = false;

// Clearing the flag makes a second call do nothing, as when close() has run before the exit
// handler. TCSAFLUSH also discards input not yet read.
void restore_tty() {
    if (g_tty_saved) tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved_tty);
    g_tty_saved = false;
}

// Raw input from the terminal, but Ctrl-C still stops tessel, and output
// processing stays as it was (stdout is usually the same terminal).
bool raw_stdin() {
    struct termios t;
    if (tcgetattr(STDIN_FILENO, &t) != 0) return false;
    g_saved_tty = t;
    // Without ICRNL the Enter key arrives as CR, which on_poll() relies on for its CR LF.
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
    t.c_lflag &= ~(ECHO | ECHONL | ICANON | IEXTEN);
    t.c_lflag |= ISIG;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &t) != 0) return false;
    // The flag is set after the change succeeded, so a failed attempt leaves nothing to restore.
    if (!g_tty_saved) atexit(restore_tty);
    g_tty_saved = true;
    return true;
}

// Returns 0 for a rate without a constant; set_rate() then tries the custom way.
speed_t speed_constant(uint32_t baud) {
    switch (baud) {
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    case 1152000: return B1152000;
    case 1500000: return B1500000;
    case 2000000: return B2000000;
    default: return 0;
    }
}

void set_cloexec_nonblock(int fd) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    // O_NONBLOCK is added to the flags already set; without it a full or empty line would stall
    // flush() or on_poll().
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

}  // namespace

// On failure error holds the message and no descriptor stays open. The serial rate is not set here
// but by set_rate().
bool Line::open(int uart, const LineChoice &choice, const std::string &state_dir, std::string &error) {
    uart_ = uart;
    choice_ = choice;
    const std::string name = "uart" + std::to_string(uart);
    switch (choice.kind) {
    // Both descriptors stay -1, so queued bytes are dropped and there is nothing to poll.
    case LineChoice::Kind::None: return true;
    case LineChoice::Kind::Stdio:
        out_fd_ = STDOUT_FILENO;
        in_fd_ = STDIN_FILENO;
        // Input from a pipe or file skips this block and is passed on unchanged, without the CR
        // handling.
        if (isatty(STDIN_FILENO)) {
            // In the background a terminal would stop us for reading it.
            if (tcgetpgrp(STDIN_FILENO) != getpgrp() || !raw_stdin()) {
                // Just the input side is given up; the unit's output still reaches stdout.
                in_eof_ = true;
                fprintf(stderr, "tessel: %s: standard input is not read (not the foreground terminal)\n",
                        name.c_str());
            } else {
                tty_input_ = true;
            }
        }
        return true;
    case LineChoice::Kind::Pty: {
        link_ = state_dir + "/" + name;
        struct stat st;
        // lstat() looks at the link itself, so a link left by an earlier run is accepted and
        // replaced even if its target is gone.
        if (lstat(link_.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
            error = link_ + " exists and is not a link; not replacing it";
            return false;
        }
        int m = -1, s = -1;
        if (openpty(&m, &s, nullptr, nullptr, nullptr) != 0) {
            error = name + ": no pseudo-terminal: " + strerror(errno);
            link_.clear();
            return false;
        }
        // A new pseudo-terminal echoes by default, which would send the unit's own output back to
        // it as input. Raw mode also stops line buffering and character translation.
        struct termios t;
        if (tcgetattr(s, &t) == 0) {
            cfmakeraw(&t);
            tcsetattr(s, TCSANOW, &t);
        }
        const char *p = ttyname(s);
        pts_ = p ? p : "";
        ::close(s);  // until a tool opens it, the master reports a hang-up
        set_cloexec_nonblock(m);
        in_fd_ = out_fd_ = m;
        idle_ = true;
        // Replace the link in one step, so a tool never finds it missing.
        const std::string tmp = link_ + ".new";
        // symlink() fails on an existing name, so a leftover temporary link is removed first.
        unlink(tmp.c_str());
        if (pts_.empty() || symlink(pts_.c_str(), tmp.c_str()) != 0 || rename(tmp.c_str(), link_.c_str()) != 0) {
            // The message is built before unlink(), which could change errno.
            error = link_ + ": cannot make the link: " + strerror(errno);
            unlink(tmp.c_str());
            link_.clear();
            close();
            return false;
        }
        return true;
    }
    case LineChoice::Kind::Device: {
        // O_NOCTTY keeps the device from becoming the controlling terminal, and O_NONBLOCK keeps
        // open() from waiting for a carrier.
        const int fd = ::open(choice.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            error = name + ": cannot open " + choice.device + ": " + strerror(errno);
            return false;
        }
        struct termios t;
        if (tcgetattr(fd, &t) != 0) {
            error = name + ": " + choice.device + " is not a serial device";
            ::close(fd);
            return false;
        }
        cfmakeraw(&t);
        // Gives 8 data bits, no parity, one stop bit and no flow control; CLOCAL ignores the modem
        // lines.
        t.c_cflag &= ~(CSIZE | PARENB | CSTOPB | CRTSCTS);
        t.c_cflag |= CS8 | CLOCAL | CREAD;
        t.c_iflag &= ~(IXON | IXOFF | IXANY);
        t.c_cc[VMIN] = 1;  // with O_NONBLOCK: EAGAIN when empty, 0 only at a hang-up
        t.c_cc[VTIME] = 0;
        if (tcsetattr(fd, TCSANOW, &t) != 0) {
            error = name + ": cannot set up " + choice.device + ": " + strerror(errno);
            ::close(fd);
            return false;
        }
        // Drops bytes that came in or were queued under the old settings.
        tcflush(fd, TCIOFLUSH);
        in_fd_ = out_fd_ = fd;
        return true;
    }
    }
    return true;
}

// May run repeatedly, since fail(), a failed open() and the destructor all end here. The standard
// descriptors are let go but not closed, as they belong to the process.
void Line::close() {
    if (choice_.kind == LineChoice::Kind::Stdio) {
        if (tty_input_) restore_tty();
    } else {
        if (in_fd_ >= 0) ::close(in_fd_);
        // Pseudo-terminals and devices use one descriptor both ways, which must not be closed
        // twice.
        if (out_fd_ >= 0 && out_fd_ != in_fd_) ::close(out_fd_);
    }
    in_fd_ = out_fd_ = -1;
    if (!link_.empty()) {
        char target[256];
        const ssize_t n = readlink(link_.c_str(), target, sizeof target - 1);
        // Another process may have pointed the link elsewhere meanwhile; then it is left in place.
        // readlink() adds no terminator, hence the explicit length.
        if (n > 0 && pts_ == std::string(target, static_cast<size_t>(n))) unlink(link_.c_str());
        link_.clear();
    }
    out_.clear();
}

void Line::fail(const char *what, int err) {
    fprintf(stderr, "tessel: uart%d: %s %s: %s; the line is closed\n", uart_, what, choice_.device.c_str(),
            strerror(err));
    close();
}

void Line::queue(uint8_t byte) {
    if (out_fd_ < 0 || idle_) return;  // nobody on the line
    // At the limit the newest bytes are lost and those already waiting keep their order.
    if (out_.size() < kMaxPendingOut) out_.push_back(static_cast<char>(byte));
}

void Line::flush() {
    while (!out_.empty() && out_fd_ >= 0) {
        const ssize_t n = write(out_fd_, out_.data(), out_.size());
        if (n > 0) {
            // A partial write removes just the part that went out; the rest is tried again at
            // once.
            out_.erase(0, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return;  // the reader is behind; try again later
        if (choice_.kind == LineChoice::Kind::Pty) {  // the tool went away meanwhile
            idle_ = true;
            out_.clear();
        } else if (choice_.kind == LineChoice::Kind::Stdio) {
            out_fd_ = -1;  // nobody reads our output any more
            out_.clear();
        } else {
            fail("writing", errno);
        }
        return;
    }
}

size_t Line::on_poll(short revents, uint8_t *buf, size_t max) {
    if (in_fd_ < 0 || in_eof_) return 0;
    if (choice_.kind == LineChoice::Kind::Pty) {
        // POLLIN is tested before the hang-up, so the last bytes a tool wrote before closing are
        // still read.
        if (!(revents & POLLIN)) {
            const bool hung = (revents & POLLHUP) != 0;
            // Output meant for the tool that left is dropped, so the next one does not receive it.
            if (hung && !idle_) out_.clear();
            idle_ = hung;
            return 0;
        }
        idle_ = false;
    } else if (!(revents & (POLLIN | POLLHUP | POLLERR))) {
        return 0;
    }
    if (max == 0) return 0;
    // A terminal's Enter comes as CR; the unit's text commands end with CR LF.
    const size_t want = tty_input_ ? max / 2 : max;
    // Each CR may grow to two bytes, so a terminal read takes half the room: with max 64 it reads
    // 32. A max of 1 leaves no room and reads nothing.
    if (want == 0) return 0;
    const ssize_t n = read(in_fd_, buf, want);
    if (n > 0) {
        size_t len = static_cast<size_t>(n);
        if (tty_input_) {
            // Runs from the end so that shifted bytes are not visited again. For a, CR, b the b
            // moves from index 2 to 3, LF goes to index 2, and the length becomes 4.
            for (size_t i = len; i-- > 0;) {
                if (buf[i] != '\r') continue;
                memmove(buf + i + 2, buf + i + 1, len - i - 1);
                buf[i + 1] = '\n';
                ++len;
            }
        }
        return len;
    }
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return 0;
    switch (choice_.kind) {
    case LineChoice::Kind::Pty:
        idle_ = true;  // EIO: the last tool closed its side
        out_.clear();
        break;
    case LineChoice::Kind::Stdio: in_eof_ = true; break;
    case LineChoice::Kind::Device:
        // End of file sets no errno, so EIO stands in for the message.
        fail(n == 0 ? "lost" : "reading", n == 0 ? EIO : errno);
        break;
    case LineChoice::Kind::None: break;
    }
    return 0;
}

void Line::set_rate(uint32_t baud) {
    if (choice_.kind != LineChoice::Kind::Device || in_fd_ < 0 || baud == 0 || baud == rate_) return;
    // Stored before the attempt, so a refused rate is reported once and not tried again on each
    // call. rate() therefore gives the rate asked for.
    rate_ = baud;
    const speed_t s = speed_constant(baud);
    if (s != 0) {
        // TCSADRAIN below lets bytes already written leave at the old rate before the new one
        // applies.
        struct termios t;
        if (tcgetattr(in_fd_, &t) == 0 && cfsetispeed(&t, s) == 0 && cfsetospeed(&t, s) == 0 &&
            tcsetattr(in_fd_, TCSADRAIN, &t) == 0)
            return;
    } else if (set_custom_rate(in_fd_, baud)) {
        return;
    }
    fprintf(stderr, "tessel: uart%d: %s refuses %u baud: %s\n", uart_, choice_.device.c_str(), baud,
            strerror(errno));
}

}  // namespace host
