// SPDX-License-Identifier: MIT
// A depot's outbox for the central database: which of its stored files a
// central database has acknowledged (its COMMIT returned), and the
// SHA-256 of each file as last read, so that an unchanged file is not
// read again. A small SQLite database in the upload root, beside
// UploadData.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct sqlite3;

namespace trel {

class Outbox {
 public:
  // The outbox of the upload root ROOT: ROOT/SyncOutbox.sqlite.
  static std::string PathIn(const std::string& root);

  // Opens or creates it. Throws PlatformError.
  explicit Outbox(const std::string& path);
  ~Outbox();
  Outbox(const Outbox&) = delete;
  Outbox& operator=(const Outbox&) = delete;

  // The digest noted for the file at `path` when it had this size and
  // modification time; none when it was not noted or has changed since.
  [[nodiscard]] std::optional<std::string> KnownDigest(const std::string& path, std::uint64_t bytes,
                                                       std::int64_t mtimeNs) const;
  void NoteDigest(const std::string& path, std::uint64_t bytes, std::int64_t mtimeNs,
                  const std::string& sha256);

  // Whether the central database `server` (its own identifier, never its
  // address) has acknowledged the file of this digest.
  [[nodiscard]] bool Acknowledged(const std::string& server, const std::string& sha256) const;
  // Called only once the server's COMMIT has returned.
  void Acknowledge(const std::string& server, const std::string& sha256);

  // The central database synced with last ("" before the first).
  [[nodiscard]] std::string LastServer() const;
  void SetLastServer(const std::string& server);

 private:
  sqlite3* db_ = nullptr;
};

}  // namespace trel
