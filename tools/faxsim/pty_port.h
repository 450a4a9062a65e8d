// One end of a simulated serial line: the master side of a pseudo-terminal
// whose slave device a fax program opens as its modem port.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace faxsim {

class PtyPort {
 public:
  PtyPort() = default;
  PtyPort(const PtyPort&) = delete;
  PtyPort& operator=(const PtyPort&) = delete;
  ~PtyPort();  // closes the master and removes the link it placed

  // Creates the pty in raw mode (no echo, no line editing) and closes this
  // process's copy of the slave, so the master sees a hang-up while no
  // program holds the port. If `link` is not empty, a symlink to the slave is
  // placed there (an existing symlink is replaced; any other file is an
  // error). Returns true on success; on failure false with *error set.
  bool Open(const std::string& link, std::string* error);

  int fd() const { return master_; }
  const std::string& slave_path() const { return slave_path_; }

  // Checks whether some program holds the slave open (the stand-in for
  // DTR) and returns it. When the program has just let go of the port,
  // whatever is left in the pty either way is flushed.
  bool CheckPeer();
  // The answer of the last CheckPeer().
  bool peer_present() const { return present_; }

  // Reads at most `n` bytes that the program wrote, without blocking.
  // Returns the count (0 when none is waiting or no program holds the port).
  size_t Read(uint8_t* buf, size_t n);

  // Sends bytes to the program. What the kernel cannot take at once waits
  // here and goes out with Flush(); nothing is dropped while a program holds
  // the port. With no program on the port the bytes are discarded.
  void Write(const uint8_t* buf, size_t n);
  void Flush();
  bool HasPendingOutput() const { return !pending_.empty(); }
  void DropPendingOutput() { pending_.clear(); }

 private:
  int master_ = -1;
  std::string slave_path_;
  std::string link_;
  std::string pending_;
  bool present_ = false;
};

}  // namespace faxsim
