// SPDX-License-Identifier: MIT
// A pseudo-terminal in raw mode for serial tests: the test holds the master
// (the "unit" side) and the slave path is the port the component opens.
#pragma once

#include <QByteArray>
#include <QString>
#include <chrono>
#include <functional>
#include <string>

namespace trel::test {

class Pty {
 public:
  Pty();
  ~Pty();
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;

  [[nodiscard]] QString SlavePath() const { return slavePath_; }
  [[nodiscard]] std::string Path() const { return slavePath_.toStdString(); }
  [[nodiscard]] int Master() const { return master_; }
  [[nodiscard]] int Slave() const { return slave_; }

  // Writes all bytes to the master side.
  void Send(const QByteArray& bytes) const;
  // Reads from the master until `count` bytes came or the deadline passed,
  // running the Qt event loop meanwhile (the component writes from it).
  QByteArray Receive(qsizetype count, std::chrono::milliseconds deadline) const;
  // Waits until the slave's input queue holds `count` bytes.
  bool WaitSlaveQueued(int count, std::chrono::milliseconds deadline) const;
  // What the master has been sent so far and not yet read; does not wait.
  std::string ReadAvailable() const;
  void CloseMaster();

 private:
  int master_ = -1;
  int slave_ = -1;
  QString slavePath_;
};

// Runs the event loop until `done` holds or the deadline passes.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds deadline);

// Opens a terminal device (the far end of someone's pseudo-terminal) as a
// serial program would: read and write, raw, no echo, not blocking; -1 on
// failure.
int OpenRawTerminal(const std::string& path);

}  // namespace trel::test
