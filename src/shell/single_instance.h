#pragma once
// One running copy per data folder. The first launch holds a lock file and
// listens on a local socket named after the data folder; a later launch
// finds the lock taken, hands its arguments over the socket and ends. The
// lock file names its owner's process, so a copy that crashed leaves
// nothing that blocks the next start.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QLocalServer>
#include <QLockFile>

namespace velmora::shell {

class SingleInstance {
 public:
  using Handler = std::function<void(const std::vector<std::string>& args)>;

  // `key` tells copies apart (the data folder).
  explicit SingleInstance(const std::string& key);
  ~SingleInstance();

  // True when this process is the first copy (it then holds the lock).
  bool TryBecomeFirst();
  // Second copy: hands `args` to the first and waits for its receipt.
  bool SendToFirst(const std::vector<std::string>& args);
  // First copy: listens for later launches; `on_args` runs on the GUI
  // thread with their arguments.
  bool Listen(Handler on_args);

  const QString& ServerName() const { return name_; }

 private:
  QString name_;
  std::unique_ptr<QLockFile> lock_;
  std::unique_ptr<QLocalServer> server_;
};

}  // namespace velmora::shell
