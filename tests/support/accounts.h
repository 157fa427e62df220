// A second local account for the tests that need one: a lock that another account holds, a
// file or folder that another account owns.
#pragma once

#include <sys/types.h>

#include <QProcess>
#include <QStringList>
#include <memory>
#include <string>

namespace testsupport {

// An account made with useradd for one test (the tests run as root), without a home folder
// or a login shell, and removed with userdel when the object goes.
class OtherAccount {
 public:
  OtherAccount();
  ~OtherAccount();
  OtherAccount(const OtherAccount&) = delete;
  OtherAccount& operator=(const OtherAccount&) = delete;

  // False where no account could be made; Why() then says why, for the skip message.
  bool Made() const { return made_; }
  const std::string& Why() const { return why_; }
  const std::string& Name() const { return name_; }
  uid_t Uid() const { return uid_; }
  gid_t Gid() const { return gid_; }
  // The command line that runs command as this account.
  QStringList As(const QStringList& command) const;
  // Gives the file or folder (a link itself, not what it points to) to this account.
  bool Give(const std::string& path) const;
  // Makes an empty file of this account's at path, open to every account (0666), as the
  // account makes one where it may write.
  bool PlantFile(const std::string& path) const;

 private:
  bool made_ = false;
  std::string why_;
  std::string name_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
};

// An exclusive flock that a process of the account holds on a file or folder (flock(1), which
// makes a missing file when the account may) until the object goes.
class ForeignLock {
 public:
  ForeignLock(const OtherAccount& account, const std::string& path);
  ~ForeignLock();
  ForeignLock(const ForeignLock&) = delete;
  ForeignLock& operator=(const ForeignLock&) = delete;

  // Whether the account's process holds the lock; when it could not take it (it could not
  // open the file), what flock said is in Said().
  bool Held() const { return held_; }
  const std::string& Said() const { return said_; }

 private:
  std::unique_ptr<QProcess> process_;
  bool held_ = false;
  std::string said_;
};

}  // namespace testsupport
